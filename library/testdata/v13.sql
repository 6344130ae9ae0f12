-- A library as schema version 13 left it.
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
  notes TEXT NOT NULL DEFAULT '',
  click_volume INTEGER NOT NULL DEFAULT 100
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
  last_played_at INTEGER,
  current_bpm INTEGER NOT NULL DEFAULT 120,
  practice TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX exercises_by_folder ON exercises (folder_id);
CREATE TABLE progress_entries (
  id TEXT PRIMARY KEY NOT NULL,
  exercise_id TEXT NOT NULL REFERENCES exercises (id) ON DELETE CASCADE,
  recorded_at INTEGER NOT NULL,
  bpm INTEGER NOT NULL,
  rating TEXT NOT NULL CHECK (rating IN ('good', 'medium', 'bad')),
  seconds INTEGER NOT NULL
);
CREATE INDEX progress_entries_by_exercise ON progress_entries (exercise_id, recorded_at);
CREATE TABLE practice_logs (
  id TEXT PRIMARY KEY NOT NULL,
  exercise_id TEXT REFERENCES exercises (id) ON DELETE SET NULL,
  exercise_name TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  seconds INTEGER NOT NULL
);
CREATE INDEX practice_logs_by_start ON practice_logs (started_at);
CREATE TABLE routines (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_run_at INTEGER
);
CREATE TABLE routine_steps (
  id TEXT PRIMARY KEY NOT NULL,
  routine_id TEXT NOT NULL REFERENCES routines (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  exercise_id TEXT NOT NULL REFERENCES exercises (id) ON DELETE CASCADE,
  minutes INTEGER NOT NULL CHECK (minutes BETWEEN 1 AND 60)
);
CREATE INDEX routine_steps_by_routine ON routine_steps (routine_id, position);
CREATE INDEX routine_steps_by_exercise ON routine_steps (exercise_id);
CREATE TABLE chord_progressions (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  chords TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
INSERT INTO chord_progressions VALUES
  ('cp-over', 'Over a bar', '[{"chord":"C:major","bass":null,"start":0,"length":3841}]', 1000),
  ('cp-exact', 'One bar', '[{"chord":"C:major","bass":null,"start":0,"length":1920},{"chord":"G:major","bass":7,"start":1920,"length":1920}]', 1001),
  ('cp-empty', 'Empty', '[]', 1002);
INSERT INTO exercises (id, name, target_bpm, content, created_at, current_bpm, practice) VALUES
  ('e-one', 'One', 100, '{"type":"custom"}', 1000, 100, '{}');
INSERT INTO practice_logs VALUES ('l-old', 'e-one', 'One', 3000, 120);
INSERT INTO routines VALUES ('r-1', 'Morning', 1, 1000, NULL);
INSERT INTO routine_steps VALUES ('s-1', 'r-1', 0, 'e-one', 10);
PRAGMA user_version = 13;
