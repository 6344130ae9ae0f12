/*
 * Checks a Retuning against the shipped limits and carries it to and from the JSON text kept in a
 * database column. Writing goes from the optional through retuning_json to compact text. Reading
 * goes back from the row through deserialize_retuning to read_retuning, and an error on that path
 * ends up in the row. Neither direction calls check_retuning; set_tab_retuning does so before it
 * writes.
 */
#include "library/retuning.h"

#include "library/tunings.h"

namespace chordova::library {

// Both ends of each range are allowed. With shipped limits of 3 to 10 strings and pitches 12 to
// 84, six strings from 40 to 64 with capo 12 pass, while capo 13 fails. The track number is not
// checked here.
bool check_retuning(const Retuning& r) {
  const OwnLimits& own = shipped_tunings().own;
  if (r.strings.size() < own.strings.first || r.strings.size() > own.strings.second) return false;
  for (auto pitch : r.strings)
    if (pitch < own.pitches.first || pitch > own.pitches.second) return false;
  return r.capo <= 12 && r.shift >= -12 && r.shift <= 12;
}

Json retuning_json(const Retuning& r) {
  Json json = Json::object();
  json["track"] = r.track;
  json["strings"] = Json::array();
  for (auto pitch : r.strings) json["strings"].push_back(pitch);
  json["capo"] = r.capo;
  json["shift"] = static_cast<int>(r.shift);
  return json;
}

// An absent retuning gives no text at all rather than a JSON null, the counterpart of
// parse_retuning taking a NULL column as none.
std::optional<std::string> write_retuning(const std::optional<Retuning>& retuning) {
  if (!retuning) return std::nullopt;
  return compact_json(retuning_json(*retuning));
}

JsonResult<Retuning> read_retuning(const Json& value) {
  if (!value.is_object()) return base::unexpected(invalid_type(value, "struct Retuning"));
  if (auto repeated = repeated_field(value, {"track", "strings", "capo", "shift"})) return base::unexpected(*repeated);
  Retuning r;
  // Fields are looked up in a fixed order, so when several are missing the error names the first
  // of them in that order.
  const Json* v = json_member(value, "track");
  if (!v) return base::unexpected(missing_field("track"));
  LIBRARY_READ_INTO(r.track, json_uint32(*v));
  if (!(v = json_member(value, "strings"))) return base::unexpected(missing_field("strings"));
  LIBRARY_READ_INTO(r.strings, base::read_list(*v, json_uint8));
  if (!(v = json_member(value, "capo"))) return base::unexpected(missing_field("capo"));
  LIBRARY_READ_INTO(r.capo, json_uint8(*v));
  if (!(v = json_member(value, "shift"))) return base::unexpected(missing_field("shift"));
  LIBRARY_READ_INTO(r.shift, json_int8(*v));
  return r;
}

JsonResult<Retuning> deserialize_retuning(std::string_view text) {
  // Repeats are kept in the parsed value so that read_retuning can refuse a field given twice
  // instead of silently using one of the two.
  auto parsed = base::parse_json_keeping_repeats(text);
  if (!parsed) return base::unexpected(parsed.error());
  return read_retuning(*parsed);
}

std::optional<Retuning> parse_retuning(Row& row) { return parse_retuning(row, row.column("retuning")); }

std::optional<Retuning> parse_retuning(Row& row, int index) {
  std::optional<std::string> text = row.opt_text_at(index);
  // A failed read and a NULL column both return nullopt; only row.ok() tells the caller which it
  // was.
  if (!row.ok() || !text) return std::nullopt;
  auto retuning = deserialize_retuning(*text);
  if (!retuning) {
    row.conversion_failed(retuning.error());
    return std::nullopt;
  }
  return std::move(*retuning);
}

}  // namespace chordova::library
