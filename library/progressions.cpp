/*
 * Checks chord blocks, converts them to and from the JSON text kept in chord_progressions, and
 * runs that table's statements. The range rules are applied only when writing; reading checks the
 * shape and the integer types. The insert and the update store the JSON they are given without a
 * check, so callers get it from write_progression_chords first. A row whose JSON can't be read
 * makes the whole listing fail.
 */
#include "library/progressions.h"

#include <limits>

#include "base/text.h"
#include "library/tunings.h"

namespace chordova::library {

namespace {

// Starts and lengths are multiples of this; 3840 / 480 gives 8 steps in a 4/4 bar, so a step is an
// eighth note.
constexpr std::uint32_t kGrid = 480;
// 16 * 3840 = 61440 ticks, the end of the last bar a progression may have.
constexpr std::uint32_t kMaxEnd = 16 * kTicksPerBar;

bool blocks_in_range(const std::vector<Block>& blocks, std::uint32_t bars) {
  if (blocks.empty() || blocks.size() > 128) return false;
  const OwnLimits& own = shipped_tunings().own;
  std::uint32_t previous_end = 0;
  for (const Block& b : blocks) {
    if (base::trim_white_space(b.chord).empty()) return false;
    if (b.bass && *b.bass > 11) return false;
    if (b.start % kGrid != 0 || b.length == 0 || b.length % kGrid != 0) return false;
    // Blocks must come in time order without overlap. Gaps are fine, and a block may start exactly
    // where the one before it ended.
    if (b.start < previous_end) return false;
    // Added in 64 bits because a 32-bit sum could wrap: 4294967040 + 480 would become 224 and
    // pass. The clamped value is still far above kMaxEnd, so such a block is refused.
    std::uint64_t sum = std::uint64_t{b.start} + b.length;
    auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    if (end > kMaxEnd) return false;
    if (b.frets) {
      // Both string limits are inclusive. An empty fret entry is allowed, and a given one may be 0
      // to 24.
      if (b.frets->size() < own.strings.first || b.frets->size() > own.strings.second) return false;
      for (const auto& fret : *b.frets)
        if (fret && *fret > 24) return false;
    }
    previous_end = end;
  }
  // Comparing the last end is enough, since the loop has shown that ends only grow. An end at 7680
  // needs at least 2 bars.
  return bars >= 1 && bars <= 16 && std::uint64_t{previous_end} <= std::uint64_t{bars} * kTicksPerBar;
}

// Fields are looked up in a fixed order, which decides the error reported when several are wrong:
// an object with only a chord fails on the missing start, not on length.
JsonResult<Block> read_block(const Json& value) {
  if (!value.is_object()) return base::unexpected(invalid_type(value, "struct Block"));
  if (auto repeated = repeated_field(value, {"chord", "bass", "start", "length", "frets"}))
    return base::unexpected(*repeated);
  Block block;
  const Json* v = json_member(value, "chord");
  if (!v) return base::unexpected(missing_field("chord"));
  LIBRARY_READ_INTO(block.chord, json_string(*v));
  // An absent bass and a null one both leave the field empty; frets below follows the same rule.
  if ((v = json_member(value, "bass")) && !v->is_null()) LIBRARY_READ_INTO(block.bass, json_uint8(*v));
  if (!(v = json_member(value, "start"))) return base::unexpected(missing_field("start"));
  LIBRARY_READ_INTO(block.start, json_uint32(*v));
  if (!(v = json_member(value, "length"))) return base::unexpected(missing_field("length"));
  LIBRARY_READ_INTO(block.length, json_uint32(*v));
  if ((v = json_member(value, "frets")) && !v->is_null()) {
    if (!v->is_array()) return base::unexpected(invalid_type(*v, "a sequence"));
    std::vector<std::optional<std::uint8_t>> frets;
    for (const auto& item : *v) {
      if (item.is_null()) {
        // A null keeps its place in the list, so the frets after it stay at their own index.
        frets.emplace_back();
        continue;
      }
      std::uint8_t fret = 0;
      LIBRARY_READ_INTO(fret, json_uint8(item));
      frets.emplace_back(fret);
    }
    block.frets = std::move(frets);
  }
  return block;
}

}  // namespace

Result<std::string> write_progression_chords(const std::vector<Block>& blocks, std::uint32_t bars) {
  if (!blocks_in_range(blocks, bars)) return fail(LibraryErrorKind::ProgressionOutOfRange);
  Json json = Json::array();
  for (const Block& b : blocks) {
    Json block = Json::object();
    block["chord"] = b.chord;
    // bass is written as null when unset, while frets is left out altogether; read_block takes
    // either form as unset.
    block["bass"] = b.bass ? Json(*b.bass) : Json(nullptr);
    block["start"] = b.start;
    block["length"] = b.length;
    if (b.frets) {
      Json frets = Json::array();
      for (const auto& fret : *b.frets) frets.push_back(fret ? Json(*fret) : Json(nullptr));
      block["frets"] = std::move(frets);
    }
    json.push_back(std::move(block));
  }
  return compact_json(json);
}

JsonResult<std::vector<Block>> read_progression_chords(std::string_view text) {
  auto parsed = parse_json_array(text);
  if (!parsed) return base::unexpected(parsed.error());
  std::vector<Block> blocks;
  for (const auto& item : *parsed) {
    Block block;
    LIBRARY_READ_INTO(block, read_block(item));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

ChordProgression read_progression_row(Row& row) {
  ChordProgression p;
  p.id = row.text("id");
  p.name = row.text("name");
  std::string chords = row.text("chords");
  // The text is parsed only if the reads so far worked. A parse error is handed to the row, so it
  // reaches the caller the same way as a bad column.
  if (row.ok()) {
    auto blocks = read_progression_chords(chords);
    if (blocks) p.chords = std::move(*blocks); else row.conversion_failed(blocks.error());
  }
  p.bars = row.u32("bars");
  p.created_at = row.i64("created_at");
  return p;
}

Result<std::vector<ChordProgression>> list_progressions(Connection& connection) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("SELECT * FROM chord_progressions ORDER BY created_at DESC, id DESC"));
  return collect_rows(statement, read_progression_row);
}

Status rename_progression(Connection& connection, std::string_view id, std::string_view name) {
  std::string_view trimmed = base::trim_white_space(name);
  // A blank name leaves the stored one as it is and counts as success.
  if (trimmed.empty()) return {};
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE chord_progressions SET name = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, trimmed).run());
  return {};
}

Status insert_progression(Connection& connection, const ChordProgression& p, std::string_view chords_json) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("INSERT INTO chord_progressions (id, name, chords, bars, "
                                                        "created_at)\n             VALUES (?1, ?2, ?3, ?4, ?5)"));
  LIBRARY_TRY(statement.with(p.id, p.name, chords_json, p.bars, p.created_at).run());
  return {};
}

Status update_progression(Connection& connection, std::string_view id, std::string_view name,
                          std::string_view chords_json, std::uint32_t bars) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE chord_progressions SET name = ?2, chords = ?3, bars "
                                                        "= ?4 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, name, chords_json, bars).run());
  return {};
}

Status delete_progression(Connection& connection, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("DELETE FROM chord_progressions WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id).run());
  return {};
}

}  // namespace chordova::library
