-- A library as schema version 6 left it.
CREATE TABLE folders (
  id TEXT PRIMARY KEY NOT NULL,
  library TEXT NOT NULL,
  name TEXT NOT NULL,
  order_key TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX folders_by_library ON folders (library);
CREATE TABLE metronome_presets (
  id TEXT PRIMARY KEY NOT NULL,
  folder_id TEXT REFERENCES folders (id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  bpm INTEGER NOT NULL,
  beats INTEGER NOT NULL,
  accents INTEGER NOT NULL,
  subdivision TEXT NOT NULL,
  sound TEXT NOT NULL,
  ramp_on INTEGER NOT NULL,
  ramp_start INTEGER NOT NULL,
  ramp_target INTEGER NOT NULL,
  ramp_increase INTEGER NOT NULL,
  ramp_every INTEGER NOT NULL,
  count_in INTEGER NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_played_at INTEGER
);
CREATE INDEX metronome_presets_by_folder ON metronome_presets (folder_id);
CREATE TABLE tabs (
  id TEXT PRIMARY KEY NOT NULL,
  folder_id TEXT REFERENCES folders (id) ON DELETE SET NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_played_at INTEGER,
  shown_track INTEGER,
  speed_percent INTEGER NOT NULL DEFAULT 100,
  count_in INTEGER NOT NULL DEFAULT 1,
  click INTEGER NOT NULL DEFAULT 0,
  loop_on INTEGER NOT NULL DEFAULT 0,
  loop_first_bar INTEGER,
  loop_last_bar INTEGER,
  notes TEXT NOT NULL DEFAULT ''
);
CREATE INDEX tabs_by_folder ON tabs (folder_id);
CREATE TABLE tab_track_volumes (
  tab_id TEXT NOT NULL REFERENCES tabs (id) ON DELETE CASCADE,
  track INTEGER NOT NULL,
  percent INTEGER NOT NULL,
  PRIMARY KEY (tab_id, track)
);
CREATE TABLE tab_track_sounds (
  tab_id TEXT NOT NULL REFERENCES tabs (id) ON DELETE CASCADE,
  track INTEGER NOT NULL,
  instrument_pack TEXT,
  instrument TEXT,
  program INTEGER,
  tone_pack TEXT,
  tone TEXT,
  PRIMARY KEY (tab_id, track),
  CHECK ((instrument_pack IS NULL) = (instrument IS NULL)),
  CHECK (instrument IS NULL OR program IS NULL),
  CHECK (program IS NULL OR program BETWEEN 0 AND 127),
  CHECK ((tone_pack IS NULL) = (tone IS NULL))
);
INSERT INTO folders VALUES ('f-songs', 'tabs', 'Songs', '', 1000);
INSERT INTO folders VALUES ('f-presets', 'metronome_presets', 'Warm-ups', '', 1001);
INSERT INTO metronome_presets VALUES
  ('p-groove8', NULL, 'Eighths', 120, 4, 1, 'none', 'groove8th', 0, 80, 120, 4, 4, 1, 0, 1000, NULL),
  ('p-groove64', 'f-presets', 'Odd', 100, 6, 5, 'none', 'groove6_4', 0, 80, 100, 4, 4, 0, 1, 1001, 1500),
  ('p-click', NULL, 'Plain', 90, 4, 1, 'eighth', 'click', 1, 60, 90, 5, 2, 1, 0, 1002, NULL);
INSERT INTO tabs (id, folder_id, title, artist, file_name, favorite, created_at, last_played_at, shown_track,
                  speed_percent, count_in, click, loop_on, loop_first_bar, loop_last_bar, notes) VALUES
  ('t-untouched', NULL, 'Untouched', 'Band', 'untouched.gp5', 0, 1000, NULL, NULL, 100, 1, 0, 0, NULL, NULL, ''),
  ('t-volume', 'f-songs', 'With a volume', '', 'volume.gp5', 1, 1001, 2000, 2, 100, 1, 0, 0, NULL, NULL, 'riff'),
  ('t-slow', NULL, 'Slow', '', 'slow.gp5', 0, 1002, NULL, NULL, 80, 1, 0, 0, NULL, NULL, ''),
  ('t-loop', NULL, 'Loop', '', 'loop.gp5', 0, 1003, NULL, NULL, 100, 1, 0, 1, 3, 6, '');
INSERT INTO tab_track_volumes VALUES ('t-volume', 0, 80);
INSERT INTO tab_track_sounds VALUES
  ('t-volume', 0, 'pack-a', 'guitar', NULL, 'pack-a', 'crunchy'),
  ('t-volume', 1, NULL, NULL, 30, NULL, NULL);
PRAGMA user_version = 6;
