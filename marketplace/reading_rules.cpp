/*
 * Holds the rules the catalogue's readers share. Fetch failures and JSON errors both end as a
 * CatalogueRefusal, which refusal_text turns into words. The version and file-name checks work on
 * text alone and answer a bad one with a value, not an error text.
 */
#include "marketplace/reading_rules.h"

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

namespace chordova::marketplace {

std::string refusal_text(const CatalogueRefusal& refusal) {
  if (std::holds_alternative<NeedsNewer>(refusal)) return std::string(kNeedsNewerText);
  if (auto* u = std::get_if<Unreadable>(&refusal)) return u->text;
  // The last alternative is assumed here; std::get would throw for a new one without a branch of
  // its own above.
  return std::get<Unreachable>(refusal).text;
}

CatalogueRefusal refusal_from_fetch(const FetchFailure& failure) {
  if (failure.kind == FetchKind::Unreachable) return Unreachable{failure.text};
  return Unreadable{failure.text};
}

FetchFailure too_large_error(std::string_view path, std::uint64_t limit) {
  return {FetchKind::TooLarge, fmt::format("{}: larger than {} MB", path, limit / 1'048'576)};
}

Read<Json> parse_catalogue_json(const CatalogueFetcher& fetcher, std::string_view path, FetchPurpose purpose) {
  auto body = fetcher.fetch_catalogue_file(path, kFileLimit, purpose);
  if (!body) return base::unexpected(refusal_from_fetch(body.error()));
  // Repeats are kept so that each record refuses a repeat of its own keys.
  auto value = base::parse_json_keeping_repeats(*body);
  if (!value) return base::unexpected(CatalogueRefusal(Unreadable{fmt::format("{}: {}", path, value.error())}));
  return std::move(*value);
}

std::string_view kind_id_text(KindId kind) {
  switch (kind) {
    case KindId::Exercises: return "exercises";
    case KindId::Routines: return "routines";
    case KindId::ChordProgressions: return "chord-progressions";
    case KindId::DrumBeats: return "drum-beats";
  }
  // Reached only by a value outside the four kinds.
  return "exercises";
}

// Searches through kind_id_text, so each spelling stands in one place. A new kind must also join
// kKindIds to be found.
std::optional<KindId> kind_id_from_text(std::string_view text) {
  for (KindId kind : kKindIds)
    if (kind_id_text(kind) == text) return kind;
  return std::nullopt;
}

std::optional<Version> parse_version(std::string_view text) {
  text = text.substr(0, text.find_first_of("-+"));
  std::uint32_t parts[3];
  std::size_t count = 0;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (count == 3 || part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    // Digits alone are not enough: 4294967296 is out of range for 32 bits and is refused here.
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    ++count;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Too few parts, as in "1.2", end here.
  if (count != 3) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

// Compares numbers, major first, so 1.10.0 is newer than 1.9.0. Suffixes are cut off before, so
// 1.0.0-beta counts as equal to 1.0.0.
VersionOrder compare_versions(std::string_view running, std::string_view min_app) {
  auto have = parse_version(running);
  auto need = parse_version(min_app);
  if (!have || !need) return VersionOrder::NotAVersion;
  return *have < *need ? VersionOrder::Older : VersionOrder::NotOlder;
}

bool is_file_name(std::string_view text) {
  if (text.empty() || text.front() == '.') return false;
  // The backslash is refused on every platform, also where it is an ordinary character in a name.
  if (text.find_first_of("/\\") != std::string_view::npos) return false;
  const std::filesystem::path path{std::string(text)};
  auto first = path.begin();
  if (first == path.end() || std::next(first) != path.end()) return false;
  const std::string name = first->native();
  return name == text && name != "." && name != "..";
}

base::Expected<std::uint32_t, std::string> read_u32(const Json& value) { return base::json_u32(value); }

base::Expected<float, std::string> read_f32(const Json& value) { return base::json_f32(value); }
base::Expected<std::string, std::string> read_text(const Json& value) { return base::json_string(value); }
base::Expected<bool, std::string> read_bool(const Json& value) { return base::json_bool(value); }

}  // namespace chordova::marketplace
