// What the catalogue's readers share: the refusal they answer, the reading of
// one JSON file of the catalogue, the kind ids, the version texts cards use
// to ask for a newer program, and the plain file-name rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.h"
#include "base/strict_json.h"
#include "marketplace/fetcher.h"

namespace chordova::marketplace {

using base::Json;

struct NeedsNewer {
  bool operator==(const NeedsNewer&) const = default;
};
struct Unreadable {
  std::string text;
  bool operator==(const Unreadable&) const = default;
};
struct Unreachable {
  std::string text;
  bool operator==(const Unreachable&) const = default;
};
using CatalogueRefusal = std::variant<NeedsNewer, Unreadable, Unreachable>;

inline constexpr std::string_view kNeedsNewerText = "the catalogue needs a newer Chordova";
std::string refusal_text(const CatalogueRefusal& refusal);

template <class T>
using Read = base::Expected<T, CatalogueRefusal>;

// Unreachable stays Unreachable; the other kinds become Unreadable.
CatalogueRefusal refusal_from_fetch(const FetchFailure& failure);

// "{path}: larger than {limit in whole MiB} MB".
FetchFailure too_large_error(std::string_view path, std::uint64_t limit);

// Fetches `path` (100 MiB at most) and reads it as one JSON value, keys in
// file order, nothing but white space after it, at most 128 levels deep.
Read<Json> parse_catalogue_json(const CatalogueFetcher& fetcher, std::string_view path, FetchPurpose purpose);

enum class KindId { Exercises, Routines, ChordProgressions, DrumBeats };
inline constexpr std::array<KindId, 4> kKindIds = {KindId::Exercises, KindId::Routines, KindId::ChordProgressions,
                                                   KindId::DrumBeats};
std::string_view kind_id_text(KindId kind);
// Exact and case-sensitive.
std::optional<KindId> kind_id_from_text(std::string_view text);

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};
// Cut at the first "-" or "+", then exactly three decimal parts of 32 bits.
std::optional<Version> parse_version(std::string_view text);
enum class VersionOrder { NotOlder, Older, NotAVersion };
VersionOrder compare_versions(std::string_view running, std::string_view min_app);

// Not empty, no leading ".", no "/" or "\", one ordinary path component.
bool is_file_name(std::string_view text);

// The catalogue's value readers: unsigned 32-bit integers, 32-bit floats,
// texts, booleans and lists of them, with the shared refusal texts.
base::Expected<std::uint32_t, std::string> read_u32(const Json& value);
base::Expected<float, std::string> read_f32(const Json& value);
base::Expected<std::string, std::string> read_text(const Json& value);
base::Expected<bool, std::string> read_bool(const Json& value);

}  // namespace chordova::marketplace
