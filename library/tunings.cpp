/*
 * Serves tunings from two sources: a built-in JSON table, parsed once and kept for the life of the
 * program, and the rows of the `tunings` table, which hold their pitches as JSON text. Fields to
 * be saved go through check_tuning_fields, which takes its limits from the built-in table and
 * compares names against both sources. The insert and update statements do no checking themselves,
 * so that check has to run first, and the trimmed name it returns is the one to store.
 * check_scale_tuning looks up an exercise's tuning id in one source or the other and compares the
 * pitches.
 */
#include "library/tunings.h"

#include <nlohmann/json.hpp>

#include "base/panic.h"
#include "base/text.h"

namespace chordova::library {

// A namespace-scope const is internal to its file by default; extern gives this one external
// linkage.
extern const std::string_view k_tunings_json;

std::string_view tunings_json() { return k_tunings_json; }

namespace {

TuningTable parse_table() {
  // The `false` turns parse exceptions off, so bad JSON comes back as a discarded value and is
  // tested on the next line. Missing keys and wrong types inside valid JSON still throw, from at()
  // and the conversions, and reach the catch below.
  auto json = nlohmann::json::parse(k_tunings_json, nullptr, false);
  if (json.is_discarded() || !json.is_object()) base::panic("the tunings' table does not parse");
  try {
    TuningTable table;
    for (const auto& instrument : json.at("instruments")) table.instruments.push_back(instrument.at("id"));
    const auto& own = json.at("own");
    // Both limits are stored in the JSON as two-element arrays, lowest first and highest second,
    // and both ends are inclusive where check_tuning_fields uses them.
    table.own.strings = {own.at("strings").at(0), own.at("strings").at(1)};
    table.own.pitches = {own.at("pitches").at(0), own.at("pitches").at(1)};
    table.own.nameLength = own.at("nameLength");
    table.own.most = own.at("most");
    for (const auto& entry : json.at("tunings")) {
      ShippedTuning tuning;
      tuning.id = entry.at("id");
      tuning.name = entry.at("name");
      tuning.instrument = entry.at("instrument");
      for (const auto& pitch : entry.at("strings")) tuning.strings.push_back(pitch.get<std::uint8_t>());
      table.tunings.push_back(std::move(tuning));
    }
    return table;
  } catch (const nlohmann::json::exception& e) {
    base::panic(std::string("the tunings' table is malformed: ") + e.what());
  }
}

}  // namespace

const TuningTable& shipped_tunings() {
  // A function-local static is initialised once, even with several threads calling, and is not
  // changed afterwards. The pointers find_shipped_tuning returns into it therefore stay valid
  // while the program runs.
  static const TuningTable table = parse_table();
  return table;
}

const ShippedTuning* find_shipped_tuning(std::string_view id) {
  for (const auto& tuning : shipped_tunings().tunings)
    if (tuning.id == id) return &tuning;
  return nullptr;
}

Result<std::string> check_tuning_fields(Connection& connection, const TuningFields& fields,
                                        std::optional<std::string_view> except_id) {
  const TuningTable& table = shipped_tunings();
  const OwnLimits& own = table.own;
  // Trimming comes before measuring, so a name of nothing but spaces has length 0 and is refused.
  std::string name(base::trim_white_space(fields.name));
  std::size_t length = base::scalar_count(name);
  if (length == 0 || length > own.nameLength) return fail(LibraryErrorKind::TuningOutOfRange);
  bool known_instrument = false;
  for (const auto& id : table.instruments) known_instrument |= id == fields.instrument;
  if (!known_instrument) return fail(LibraryErrorKind::TuningOutOfRange);
  if (fields.strings.size() < own.strings.first || fields.strings.size() > own.strings.second)
    return fail(LibraryErrorKind::TuningOutOfRange);
  for (auto pitch : fields.strings)
    if (pitch < own.pitches.first || pitch > own.pitches.second) return fail(LibraryErrorKind::TuningOutOfRange);
  // short_string is a zero-based index into strings: with five strings, 0 to 4 pass and 5 is
  // refused.
  if (fields.short_string && *fields.short_string >= fields.strings.size())
    return fail(LibraryErrorKind::TuningOutOfRange);

  // Names clash within one instrument and without regard to case; the same name on a different
  // instrument is allowed. The database is read last, after the checks that need no query.
  std::string lowered = base::to_lower_full(name);
  for (const auto& shipped : table.tunings)
    if (shipped.instrument == fields.instrument && base::to_lower_full(shipped.name) == lowered)
      return fail(LibraryErrorKind::TuningOutOfRange);
  LIBRARY_TRY_ASSIGN(auto custom, list_custom_tunings(connection));
  for (const auto& tuning : custom) {
    if (tuning.instrument != fields.instrument || base::to_lower_full(tuning.name) != lowered) continue;
    // An update passes the row's own id as except_id; otherwise saving a tuning under its
    // unchanged name would clash with itself. A create passes nothing, so a match with whichever
    // custom tuning is refused.
    if (!except_id || tuning.id != *except_id) return fail(LibraryErrorKind::TuningOutOfRange);
  }
  return name;
}

std::string write_tuning_strings(std::span<const std::uint8_t> strings) {
  // Starting from an array makes an empty list come out as [] and not as null, which
  // read_tuning_strings could not take as an array.
  Json json = Json::array();
  for (auto pitch : strings) json.push_back(pitch);
  return compact_json(json);
}

// The inverse of write_tuning_strings. An item that is not a uint8 fails the whole list, so a
// tuning does not come back with fewer strings than were stored.
JsonResult<std::vector<std::uint8_t>> read_tuning_strings(std::string_view text) {
  auto parsed = parse_json_array(text);
  if (!parsed) return base::unexpected(parsed.error());
  std::vector<std::uint8_t> out;
  for (const auto& item : *parsed) {
    std::uint8_t pitch = 0;
    LIBRARY_READ_INTO(pitch, json_uint8(item));
    out.push_back(pitch);
  }
  return out;
}

Tuning read_tuning_row(Row& row) {
  Tuning tuning;
  tuning.id = row.text("id");
  tuning.name = row.text("name");
  tuning.instrument = row.text("instrument");
  std::string strings = row.text("strings");
  // The JSON is parsed only if the columns so far were read well; otherwise the text may be a
  // leftover default. Errors stay in the row, so a caller has to test row.ok() before using the
  // returned tuning.
  if (row.ok()) {
    auto pitches = read_tuning_strings(strings);
    if (pitches) tuning.strings = std::move(*pitches); else row.conversion_failed(pitches.error());
  }
  tuning.short_string = row.opt_u8("short_string");
  tuning.flats = row.flag("flats");
  tuning.created_at = row.i64("created_at");
  return tuning;
}

Result<std::vector<Tuning>> list_custom_tunings(Connection& connection) {
  // NOCASE folds ASCII letters only; the id settles the order of names that compare equal.
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT * FROM tunings ORDER BY name COLLATE NOCASE, id"));
  return collect_rows(statement, read_tuning_row);
}

Result<std::uint32_t> count_custom_tunings(Connection& connection) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT count(*) FROM tunings"));
  LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
  // count(*) gives one row even for an empty table, so no row is an error and not a count of zero.
  if (!has_row) return fail(LibraryError::database("Query returned no rows"));
  Row row = statement.row();
  std::uint32_t count = row.u32_at(0);
  if (!row.ok()) return fail(*row.error());
  return count;
}

Status check_tuning_room(Connection& connection) {
  LIBRARY_TRY_ASSIGN(std::uint32_t count, count_custom_tunings(connection));
  // With `most` at 200, a count of 199 leaves room for one more and 200 is refused. insert_tuning
  // does not count, so this has to be called before it.
  if (count >= shipped_tunings().own.most) return fail(LibraryErrorKind::TuningOutOfRange);
  return {};
}

Status insert_tuning(Connection& connection, const Tuning& t) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("INSERT INTO tunings (id, name, instrument, strings, short_string, flats, "
                                        "created_at)\n             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  // An absent short string stays an empty optional; it must not turn into 0, which is the index of
  // a real string.
  std::optional<std::int64_t> short_string;
  if (t.short_string) short_string = *t.short_string;
  LIBRARY_TRY(statement.with(t.id, t.name, t.instrument, write_tuning_strings(t.strings), short_string, t.flats,
                             t.created_at)
                  .run());
  return {};
}

Status update_tuning(Connection& connection, std::string_view id, const TuningFields& f) {
  // created_at is left out on purpose of the SET list, so an edit keeps the creation time. An id
  // without a row changes nothing and is not reported.
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("UPDATE tunings SET name = ?2, instrument = ?3, strings = ?4, short_string "
                                        "= ?5, flats = ?6\n             WHERE id = ?1"));
  std::optional<std::int64_t> short_string;
  if (f.short_string) short_string = *f.short_string;
  LIBRARY_TRY(statement.with(id, f.name, f.instrument, write_tuning_strings(f.strings), short_string, f.flats).run());
  return {};
}

Status delete_tuning(Connection& connection, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("DELETE FROM tunings WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id).run());
  return {};
}

Result<bool> check_scale_tuning(Connection& connection, const ExerciseContent& content,
                                const ExerciseContent* previous) {
  const auto* scale = std::get_if<ScaleContent>(&content);
  if (!scale) return true;
  if (previous) {
    const auto* before = std::get_if<ScaleContent>(previous);
    // An update that leaves tuning and strings as they were passes without a lookup, so an
    // exercise can still be saved after its custom tuning was changed or deleted.
    if (before && before->tuning == scale->tuning) {
      if (before->strings.has_value() == scale->strings.has_value() && before->strings == scale->strings)
        return true;
    }
  }
  if (!scale->strings) return false;
  // The "custom-" prefix alone decides the source: such ids are looked up in the database, others
  // in the built-in table. An id found in neither gives false, while a database failure is an
  // error.
  if (scale->tuning.starts_with("custom-")) {
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT * FROM tunings WHERE id = ?1"));
    statement.with(scale->tuning);
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) return false;
    Row row = statement.row();
    Tuning tuning = read_tuning_row(row);
    if (!row.ok()) return fail(*row.error());
    return tuning.strings == *scale->strings;
  }
  const ShippedTuning* shipped = find_shipped_tuning(scale->tuning);
  return shipped && shipped->strings == *scale->strings;
}

}  // namespace chordova::library
