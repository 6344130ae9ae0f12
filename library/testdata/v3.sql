-- A library as schema version 3 left it: tabs still record when they were
-- last opened, and have no playback settings yet.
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
  last_opened_at INTEGER,
  shown_track INTEGER
);
CREATE INDEX tabs_by_folder ON tabs (folder_id);
INSERT INTO folders VALUES ('f-songs', 'tabs', 'Songs', '', 1000);
INSERT INTO tabs VALUES
  ('t-opened', 'f-songs', 'Opened', 'Band', 'opened.gp5', 1, 1000, 2000, 1),
  ('t-never', NULL, 'Never', '', 'never.gp4', 0, 1001, NULL, NULL);
INSERT INTO metronome_presets VALUES
  ('p-16th', NULL, 'Halftime', 70, 4, 1, 'none', 'groove16th', 0, 60, 70, 4, 4, 1, 0, 1000, NULL);
PRAGMA user_version = 3;
