// Sound packs: the pack.json manifest, the complete check of one pack folder
// (load_pack_manifest), and the registry of every installed pack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "packs/sfz.h"

namespace chordova::packs {

struct Instrument {
  std::string id;
  std::string name;
  std::string role;  // "electric", "bass" or "drums"
  std::string sfz;   // as written, relative to the pack folder
  std::vector<std::string> uses;
};

struct Eq {
  float low = 0, mid = 0, high = 0;
};

struct Reverb {
  float mix = 0, size = 0;
};

struct Tone {
  std::string id;
  std::string name;
  std::string use;
  std::optional<std::string> amp;
  std::optional<std::string> cab;
  Eq eq;
  Reverb reverb;
  float input_db = 0;
  float output_db = 0;
};

struct Manifest {
  std::uint32_t format = 0;
  std::string id;
  std::string name;
  std::string version;
  std::string licence;
  std::vector<std::string> credits;
  bool local_only = false;
  std::vector<Instrument> instruments;
  std::vector<Tone> tones;
};

inline constexpr std::uint32_t kPackFormat = 1;

struct SfzInstrument {
  std::vector<SfzRegion> regions;
};

struct LoadedPack {
  std::filesystem::path folder;
  Manifest manifest;
  std::vector<SfzInstrument> sfz_instruments;      // per manifest instrument
  std::vector<std::vector<std::string>> includes;  // per manifest instrument, as written
};

struct Pack {
  std::filesystem::path folder;
  bool shipped = false;
  std::optional<LoadedPack> contents;
  std::optional<std::string> broken;
};

// Shipped packs first, then the user's, each group in byte order of the paths.
struct PackRegistry {
  std::vector<Pack> packs;

  // The loaded pack with this id, or null.
  const Pack* find(std::string_view id) const;
};

// Reads pack.json and checks the whole pack; the text is the broken reason.
base::Expected<LoadedPack, std::string> load_pack_manifest(const std::filesystem::path& folder);

// Reads pack.json's text as the manifest; the checks of files are not made.
base::Expected<Manifest, std::string> read_manifest(std::string_view text);

PackRegistry load_packs(const std::optional<std::filesystem::path>& shipped,
                        const std::optional<std::filesystem::path>& user);

// The pack-relative path of every file an instrument reads: its SFZ file,
// its includes, then each region's sample; the first path that leaves the
// pack ends the list with "Outside the pack: {}".
base::Expected<std::vector<std::string>, std::string> pack_path_of(std::string_view sfz, std::string_view sfz_folder,
                                                                   const std::vector<std::string>& includes,
                                                                   const std::vector<SfzRegion>& regions);
base::Expected<std::vector<std::string>, std::string> pack_path_of(const LoadedPack& pack, std::size_t index);

// The pack-relative folder of a pack-relative file ("" at the top).
std::string parent_folder(std::string_view rel);

}  // namespace chordova::packs
