/*
 * Brings an older library database up to the current schema, one step per version. The steps sit
 * in a table whose index is the version they start from, and `run_migrations` walks it from the
 * stored version, stopping at the first failure. Most steps are SQL text; one is a function that
 * renames chords inside the JSON of exercises. Nothing here opens a transaction or stores the new
 * version: `open_library` does both around the run, so that a failed step rolls back with those
 * before it.
 */
#include "library/migrations.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace chordova::library {

namespace {

// Deleting a folder sets `folder_id` to NULL, so its presets stay, without a folder. NOT NULL is
// spelled out beside PRIMARY KEY because SQLite otherwise accepts NULL in a text key.
constexpr const char* kStep1 = R"sql(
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
)sql";

// `last_opened_at` keeps this name only until step 4. The file name is required here, while an
// exercise in step 8 may have none.
constexpr const char* kStep2 = R"sql(
CREATE TABLE tabs (
  id TEXT PRIMARY KEY NOT NULL,
  folder_id TEXT REFERENCES folders (id) ON DELETE SET NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL,
  favorite INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_opened_at INTEGER
);
CREATE INDEX tabs_by_folder ON tabs (folder_id);
)sql";

// Nullable without a default, so tabs that exist already get NULL.
constexpr const char* kStep3 = "ALTER TABLE tabs ADD COLUMN shown_track INTEGER;";

// SQLite adds a NOT NULL column only with a default that is not NULL, and existing rows take that
// default. The count-in of 1 given here is what step 7 takes back from untouched tabs.
constexpr const char* kStep4 = R"sql(
ALTER TABLE tabs ADD COLUMN speed_percent INTEGER NOT NULL DEFAULT 100;
ALTER TABLE tabs ADD COLUMN count_in INTEGER NOT NULL DEFAULT 1;
ALTER TABLE tabs ADD COLUMN click INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tabs ADD COLUMN loop_on INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tabs ADD COLUMN loop_first_bar INTEGER;
ALTER TABLE tabs ADD COLUMN loop_last_bar INTEGER;
ALTER TABLE tabs RENAME COLUMN last_opened_at TO last_played_at;
)sql";

// The key over tab and track allows one volume per track, and deleting the tab deletes its
// volumes. Step 7 reads a row here as a sign that the tab's settings were changed.
constexpr const char* kStep5 = R"sql(
ALTER TABLE tabs ADD COLUMN notes TEXT NOT NULL DEFAULT '';
CREATE TABLE tab_track_volumes (
  tab_id TEXT NOT NULL REFERENCES tabs (id) ON DELETE CASCADE,
  track INTEGER NOT NULL,
  percent INTEGER NOT NULL,
  PRIMARY KEY (tab_id, track)
);
)sql";

// The checks pair each pack with its item: both set or both NULL. An instrument and a program
// exclude each other, but a tone may go with either. Step 18 later clears the pack columns and
// adds a named sound.
constexpr const char* kStep6 = R"sql(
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
)sql";

// Tabs whose playback settings were never changed lose the count-in.
constexpr const char* kStep7 = R"sql(
UPDATE tabs SET count_in = 0
WHERE speed_percent = 100 AND count_in = 1 AND click = 0 AND loop_on = 0
  AND loop_first_bar IS NULL AND loop_last_bar IS NULL
  AND NOT EXISTS (SELECT 1 FROM tab_track_volumes v WHERE v.tab_id = tabs.id);
)sql";

// `content` is plain text to the database and no check makes it JSON. That is why later steps test
// `json_valid` before they extract from it.
constexpr const char* kStep8 = R"sql(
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
)sql";

// Practice settings of existing exercises, with JSON booleans. A content
// that is not JSON has no bar range. (JSON functions raise an error on text
// that is not JSON, and CASE is the one form that evaluates lazily.)
constexpr const char* kStep9 = R"sql(
ALTER TABLE exercises ADD COLUMN current_bpm INTEGER NOT NULL DEFAULT 120;
ALTER TABLE exercises ADD COLUMN practice TEXT NOT NULL DEFAULT '{}';
UPDATE exercises SET
  current_bpm = target_bpm,
  practice = json_object(
    'countIn', json('true'),
    'accents', json('[true,false,false,false]'),
    'subdivision', 'none',
    'ramp', json_object(
      'on', json('false'),
      'start', min(80, target_bpm),
      'target', target_bpm,
      'increase', 4,
      'every', CASE WHEN NOT json_valid(content) THEN 4
        WHEN json_extract(content, '$.bars.first') IS NOT NULL
        THEN max(1, min(32, json_extract(content, '$.bars.last') - json_extract(content, '$.bars.first') + 1))
        ELSE 4 END),
    'round', 60,
    'metronome', json_object('sound', 'click', 'volume', 100),
    'trackSounds', json_array(),
    'trackVolumes', json_array());
ALTER TABLE tabs ADD COLUMN click_volume INTEGER NOT NULL DEFAULT 100;
)sql";

// Progress entries go with their exercise. Practice logs outlive it: the link becomes NULL, and
// the name stored in the log still says what was practised. The two-column index finds one
// exercise's entries already in time order.
constexpr const char* kStep10 = R"sql(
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
)sql";

// Step 11 has no SQL constant because it is `migrate_chord_names`. Deleting an exercise also
// deletes the routine steps that use it, which can leave gaps in `position`, so code should rely
// on its order and not on consecutive numbers.
constexpr const char* kStep12 = R"sql(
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
)sql";

// `chords` is JSON text whose blocks have a start and a length in ticks. Step 14 derives the bars
// from the last end, rounding up: an end at 3840 gives (3840 + 3839) / 3840 = 1 bar, an end at
// 3841 gives 2.
constexpr const char* kStep13 = R"sql(
CREATE TABLE chord_progressions (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  chords TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// Whole 3840-tick bars needed to hold the last block's end. Chords that are
// not JSON keep the default; entries that are not objects hold no block.
constexpr const char* kStep14 = R"sql(
ALTER TABLE chord_progressions ADD COLUMN bars INTEGER NOT NULL DEFAULT 1;
UPDATE chord_progressions SET bars = max(1, coalesce(
  (SELECT (max(json_extract(value, '$.start') + json_extract(value, '$.length')) + 3839) / 3840
   FROM json_each(chord_progressions.chords) WHERE type = 'object'), 0))
  WHERE json_valid(chords);
)sql";

// The default marks the logs that exist already as exercise logs. `tab_id` defaults to NULL, which
// SQLite requires of an added column with REFERENCES while foreign keys are enforced.
constexpr const char* kStep15 = R"sql(
ALTER TABLE practice_logs RENAME COLUMN exercise_name TO name;
ALTER TABLE practice_logs ADD COLUMN kind TEXT NOT NULL DEFAULT 'exercise'
  CHECK (kind IN ('exercise', 'tab', 'metronome', 'chords', 'scale'));
ALTER TABLE practice_logs ADD COLUMN tab_id TEXT REFERENCES tabs (id) ON DELETE SET NULL;
)sql";

// The WHERE clauses let only the five old groove names through, so ELSE 'click' is reached just by
// groove6_4 and groove7_4. The CASE in the second WHERE keeps `json_extract` away from text that
// is not JSON; it then yields NULL and the row is skipped.
constexpr const char* kStep16 = R"sql(
UPDATE metronome_presets SET sound = CASE sound
    WHEN 'groove4th' THEN 'punk-skate-beat'
    WHEN 'groove8th' THEN 'rock-straight-eighths'
    WHEN 'groove16th' THEN 'rock-halftime-sixteenths'
    ELSE 'click' END
  WHERE sound IN ('groove4th', 'groove8th', 'groove16th', 'groove6_4', 'groove7_4');
UPDATE exercises SET practice = json_set(practice, '$.metronome.sound',
    CASE json_extract(practice, '$.metronome.sound')
      WHEN 'groove4th' THEN 'punk-skate-beat'
      WHEN 'groove8th' THEN 'rock-straight-eighths'
      WHEN 'groove16th' THEN 'rock-halftime-sixteenths'
      ELSE 'click' END)
  WHERE CASE WHEN json_valid(practice) THEN json_extract(practice, '$.metronome.sound') END
    IN ('groove4th', 'groove8th', 'groove16th', 'groove6_4', 'groove7_4');
)sql";

// Resets the sound only for exercises whose content type is 'tab'. Where no sound is stored, the
// comparison gives NULL and the row stays as it is.
constexpr const char* kStep17 = R"sql(
UPDATE exercises SET practice = json_set(practice, '$.metronome.sound', 'click')
  WHERE CASE WHEN json_valid(content) AND json_valid(practice)
    THEN json_extract(content, '$.type') = 'tab' AND json_extract(practice, '$.metronome.sound') <> 'click' END;
)sql";

// A named sound and a program exclude each other. The update clears the instrument and tone of
// every row but keeps its program. Both halves of each pair are cleared together, as the checks of
// step 6 demand.
constexpr const char* kStep18 = R"sql(
ALTER TABLE tab_track_sounds ADD COLUMN sound TEXT
  CHECK (sound IS NULL OR (sound IN ('distortion', 'crunch', 'clean', 'bass') AND program IS NULL));
UPDATE tab_track_sounds SET instrument_pack = NULL, instrument = NULL, tone_pack = NULL, tone = NULL;
)sql";

// The three pack columns are all set or all NULL. The check stands on the last one because it
// names all three, and they are added one at a time. Existing exercises have NULL in each and
// pass.
constexpr const char* kStep19 = R"sql(
ALTER TABLE exercises ADD COLUMN pack_id TEXT;
ALTER TABLE exercises ADD COLUMN pack_version INTEGER;
ALTER TABLE exercises ADD COLUMN pack_item TEXT
  CHECK ((pack_id IS NULL) = (pack_version IS NULL) AND (pack_id IS NULL) = (pack_item IS NULL));
CREATE INDEX exercises_by_pack ON exercises (pack_id);
)sql";

// A place counts from 1 and is allowed only on an exercise that has a pack, but a pack exercise
// may lack one.
constexpr const char* kStep20 = R"sql(
ALTER TABLE exercises ADD COLUMN pack_place INTEGER
  CHECK (pack_place IS NULL OR (pack_id IS NOT NULL AND pack_place >= 1));
)sql";

constexpr const char* kStep21 = R"sql(
CREATE TABLE tunings (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  instrument TEXT NOT NULL,
  strings TEXT NOT NULL,
  short_string INTEGER,
  flats INTEGER NOT NULL CHECK (flats IN (0, 1)),
  created_at INTEGER NOT NULL
);
)sql";

// NULL in existing rows, so neither tabs nor exercises need an update.
constexpr const char* kStep22 = R"sql(
ALTER TABLE tabs ADD COLUMN retuning TEXT;
ALTER TABLE exercises ADD COLUMN retuning TEXT;
)sql";

// Entry i takes a database from version i to i + 1, so the function at index 10 is step 11. The
// stored version counts the steps done, so entries must not be reordered or removed; a new one
// goes at the end. `kSchemaVersion` has to grow with the table, because that constant is what gets
// stored after a run.
const std::array<Migration, 22> kMigrations = {{
    {kStep1, nullptr},  {kStep2, nullptr},  {kStep3, nullptr},  {kStep4, nullptr},
    {kStep5, nullptr},  {kStep6, nullptr},  {kStep7, nullptr},  {kStep8, nullptr},
    {kStep9, nullptr},  {kStep10, nullptr}, {nullptr, migrate_chord_names},
    {kStep12, nullptr}, {kStep13, nullptr}, {kStep14, nullptr}, {kStep15, nullptr},
    {kStep16, nullptr}, {kStep17, nullptr}, {kStep18, nullptr}, {kStep19, nullptr},
    {kStep20, nullptr}, {kStep21, nullptr}, {kStep22, nullptr},
}};

// `symbol` is the whole text after the root in an old chord name, and `name` is what follows the
// colon in the new one. The empty symbol stands for a bare root, so "C" becomes "C:major".
struct SymbolName {
  std::string_view symbol;
  std::string_view name;
};

// In table order; the first match wins.
constexpr std::array<SymbolName, 28> kChordSymbols = {{
    {"", "major"},           {"6", "six"},          {"6/9", "sixNine"},       {"add9", "add9"},
    {"add11", "add11"},      {"m", "minor"},        {"m6", "minor6"},         {"m6/9", "minorSixNine"},
    {"madd9", "minorAdd9"},  {"7", "seventh"},      {"9", "ninth"},           {"11", "eleventh"},
    {"13", "thirteenth"},    {"7sus4", "seventhSus4"}, {"maj7", "major7"},    {"maj9", "major9"},
    {"maj11", "major11"},    {"maj13", "major13"},  {"m7", "minor7"},         {"m9", "minor9"},
    {"m11", "minor11"},      {"sus", "sus4"},       {"sus2", "sus2"},         {"sus4", "sus4"},
    {"dim", "diminished"},   {"dim7", "diminished7"}, {"aug", "augmented"},   {"5", "power"},
}};

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const Migration> migrations() { return kMigrations; }

Status run_migrations(Connection& connection, std::uint32_t from_version, std::uint32_t to_version) {
  // Keeps a larger `to_version` from reading past the table.
  std::size_t last = std::min<std::size_t>(to_version, kMigrations.size());
  // From version 20 to 22 this runs indexes 20 and 21, which are steps 21 and 22. When
  // `from_version` is already at or past the end, nothing runs and the result is success.
  for (std::size_t step = from_version; step < last; ++step) {
    const Migration& migration = kMigrations[step];
    if (migration.sql) {
      LIBRARY_TRY(connection.execute_batch(migration.sql));
    } else {
      LIBRARY_TRY(migration.function(connection));
    }
  }
  return {};
}

// Turns an old name into root and quality, or answers none when the name should stay as it is.
// "x/C#m7/chords-db" loses its suffix and its first part, leaving "C#m7"; root "C#" and symbol
// "m7" then give "C#:minor7".
std::optional<std::string> new_chord_name(std::string_view old_name) {
  constexpr std::string_view kSuffix = "/chords-db";
  // New names lack this suffix, so a chord that was renamed already is left alone.
  if (!old_name.ends_with(kSuffix)) return std::nullopt;
  std::string_view base = old_name.substr(0, old_name.size() - kSuffix.size());
  // The first slash, not the last, because a symbol may hold one itself: "x/A6/9/chords-db" must
  // give "A6/9" and so "A:sixNine".
  auto slash = base.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view m = base.substr(slash + 1);
  if (m.empty()) return std::nullopt;
  std::string_view root;
  // The second character decides whether the root has an accidental, so "Bb" is read as B flat and
  // never as B with a symbol.
  if (m.size() >= 2 && (m[1] == '#' || m[1] == 'b')) {
    root = m.substr(0, 2);
    // Only these five spellings are converted. A root such as "Db" answers none, and the old name
    // stays.
    if (root != "C#" && root != "Eb" && root != "F#" && root != "Ab" && root != "Bb") return std::nullopt;
  } else {
    root = m.substr(0, 1);
    if (root[0] < 'A' || root[0] > 'G') return std::nullopt;
  }
  std::string_view symbol = m.substr(root.size());
  for (const auto& entry : kChordSymbols) {
    // The whole symbol is compared, so "m" cannot catch "m7" although it comes earlier in the
    // table.
    if (entry.symbol == symbol) return fmt::format("{}:{}", root, entry.name);
  }
  return std::nullopt;
}

namespace {

// A JSON list of strings, or absent when the text is anything else.
std::optional<std::vector<std::string>> parse_chord_list(const std::string& text) {
  // With exceptions turned off, a parse error gives a discarded value, which is tested next.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<std::string> chords;
  for (const auto& item : json) {
    // One item that is not a string rejects the whole list, so no exercise is rewritten in part.
    if (!item.is_string()) return std::nullopt;
    chords.push_back(item.get<std::string>());
  }
  return chords;
}

}  // namespace

// Step 11: rewrites the chord names in the content of 'chordChange' exercises. Content it can't
// read is passed over without failing the migration, while a database error ends it.
Status migrate_chord_names(Connection& connection) {
  // All rows are read before the first update. The inner block ends the SELECT, so the table is
  // not changed while it is being scanned.
  std::vector<std::pair<std::string, std::optional<std::string>>> rows;
  {
    // A content that is not JSON is skipped like any other unreadable one.
    LIBRARY_TRY_ASSIGN(auto select, connection.prepare("SELECT id, json_extract(content, '$.chords') FROM exercises\n"
                                                       "    WHERE CASE WHEN json_valid(content)\n"
                                                       "      THEN json_extract(content, '$.type') END = 'chordChange'"));
    for (;;) {
      LIBRARY_TRY_ASSIGN(bool has_row, select.step());
      if (!has_row) break;
      Row row = select.row();
      std::string id = row.text_at(0);
      std::optional<std::string> chords = row.opt_text_at(1);
      // One check after both reads covers either column.
      if (!row.ok()) return fail(*row.error());
      rows.emplace_back(std::move(id), std::move(chords));
    }
  }
  for (const auto& [id, text] : rows) {
    // NULL when the content has no `$.chords`.
    if (!text) continue;
    auto chords = parse_chord_list(*text);
    if (!chords) continue;
    bool changed = false;
    for (auto& chord : *chords) {
      if (auto renamed = new_chord_name(chord)) {
        chord = std::move(*renamed);
        changed = true;
      }
    }
    // A list without an old name is not written back, so its content keeps its exact text.
    if (!changed) continue;
    // Compact output with non-ASCII characters left as they are. Invalid UTF-8 becomes U+FFFD,
    // where the default handler would throw.
    std::string list = nlohmann::json(*chords).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // `json(?1)` makes `json_set` store an array; the bare text would end up as one quoted string.
    // The other keys of the content keep their values.
    LIBRARY_TRY_ASSIGN(auto update,
                       connection.prepare("UPDATE exercises SET content = json_set(content, '$.chords', json(?1)) "
                                          "WHERE id = ?2"));
    LIBRARY_TRY(update.with(list, id).run());
  }
  return {};
}

}  // namespace chordova::library
