/*
 * Turns a metronome_presets row into a Preset and changes single columns of a stored one. The
 * reader needs both the accent bitmask and the beat count to build the flags. Each change is one
 * UPDATE by id, with ?1 as the id and ?2 as the new value; an id that matches no row is not an
 * error.
 */
#include "library/presets.h"

#include <algorithm>

#include "base/text.h"
#include "library/library.h"

namespace chordova::library {

std::vector<bool> accents_from_bits(std::uint32_t bits, std::uint32_t beats) {
  // The cap keeps the shift below the 32-bit width of bits, where a larger shift would be
  // undefined. Bits 5 with 4 beats gives true, false, true, false; 0 beats gives an empty vector.
  std::vector<bool> accents(std::min<std::uint32_t>(beats, 32));
  for (std::size_t i = 0; i < accents.size(); ++i) accents[i] = (bits >> i) & 1u;
  return accents;
}

std::uint32_t accents_to_bits(const std::vector<bool>& accents) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < accents.size() && i < 32; ++i)
    if (accents[i]) bits |= 1u << i;
  return bits;
}

Preset read_preset_row(Row& row) {
  Preset p;
  p.beats = row.u32("beats");
  p.id = row.text("id");
  p.folder_id = row.opt_text("folder_id");
  p.name = row.text("name");
  p.bpm = row.u32("bpm");
  // A value outside 32 bits, such as -1, is recorded in the row while reading goes on, so a caller
  // must look at row.ok() before using the preset.
  std::uint32_t bits = row.u32("accents");
  p.accents = accents_from_bits(bits, p.beats);
  p.subdivision = row.text("subdivision");
  p.sound = row.text("sound");
  p.ramp_on = row.flag("ramp_on");
  p.ramp.start = row.u32("ramp_start");
  p.ramp.target = row.u32("ramp_target");
  p.ramp.increase = row.u32("ramp_increase");
  p.ramp.every = row.u32("ramp_every");
  p.count_in = row.flag("count_in");
  p.favorite = row.flag("favorite");
  p.created_at = row.i64("created_at");
  p.last_played_at = row.opt_i64("last_played_at");
  return p;
}

Status move_preset(Connection& connection, std::string_view id, const std::optional<std::string>& folder_id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE metronome_presets SET folder_id = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, folder_id).run());
  return {};
}

Status rename_preset(Connection& connection, std::string_view id, std::string_view name) {
  std::string_view trimmed = base::trim_white_space(name);
  // A blank name keeps the stored one and still reports success.
  if (trimmed.empty()) return {};
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE metronome_presets SET name = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, trimmed).run());
  return {};
}

Status mark_preset_played(Connection& connection, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("UPDATE metronome_presets SET last_played_at = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, now_ms()).run());
  return {};
}

Status set_preset_favorite(Connection& connection, std::string_view id, bool favorite) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE metronome_presets SET favorite = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, favorite).run());
  return {};
}

}  // namespace chordova::library
