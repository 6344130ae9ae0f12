-- A library as schema version 8 left it.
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
CREATE TABLE exercises (
  id TEXT PRIMARY KEY NOT NULL,
  folder_id TEXT REFERENCES folders (id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  instructions TEXT NOT NULL DEFAULT '',
  target_bpm INTEGER NOT NULL,
  content TEXT NOT NULL,
  file_name TEXT,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_played_at INTEGER
);
CREATE INDEX exercises_by_folder ON exercises (folder_id);
INSERT INTO tabs (id, title, file_name, created_at, count_in) VALUES ('t-one', 'One', 'one.gp5', 1000, 0);
INSERT INTO exercises (id, folder_id, name, instructions, target_bpm, content, file_name, favorite, created_at,
                       last_played_at) VALUES
  ('e-tab', NULL, 'Bars three to ten', '', 100, '{"type":"tab","track":0,"bars":{"first":3,"last":10}}',
   'e-tab.gp5', 0, 1000, NULL),
  ('e-slow', NULL, 'Free', 'slowly', 60, '{"type":"custom"}', NULL, 1, 1001, 1500),
  ('e-long', NULL, 'Whole song', '', 120, '{"type":"tab","track":1,"bars":{"first":1,"last":50}}',
   'e-long.gp5', 0, 1002, NULL);
PRAGMA user_version = 8;
