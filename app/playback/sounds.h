// The sound packs' shared state as start-up registers it: the two pack
// folders, the caches of loaded instruments, of the grooves' kit and of
// prepared tones, the sounds each owner uses, the preparation counter and
// the pack whose kit the grooves play on. Each map has its own lock, held for
// one lookup, store, removal or pruning pass and never with another.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "engine/prepared_tone.h"
#include "packs/loaded_instrument.h"
#include "packs/pack.h"

namespace chordova::app::playback {

// What a cached sound was made from: the pack folder, its version and a hash
// over the metadata of the sound's files followed by pack.json.
struct FileFingerprint {
  std::filesystem::path folder;
  std::string version;
  std::uint64_t hash = 0;
  bool operator==(const FileFingerprint&) const = default;
};

// (pack id, instrument id) or (pack id, tone id).
using SoundKey = std::pair<std::string, std::string>;

template <class T>
struct CacheEntry {
  FileFingerprint fingerprint;
  std::shared_ptr<const T> value;
};

using InstrumentCache = base::Guarded<std::map<SoundKey, CacheEntry<packs::LoadedInstrument>>>;
using ToneCache = base::Guarded<std::map<SoundKey, CacheEntry<engine::PreparedTone>>>;

enum class SoundOwner { Tab, Reference, None };

struct OwnedSounds {
  std::vector<SoundKey> instruments;
  std::vector<SoundKey> tones;
};

struct Sounds {
  std::optional<std::filesystem::path> user_packs;     // <data>/Sound Packs
  std::optional<std::filesystem::path> shipped_packs;  // <resources>/packs
  InstrumentCache instrument_cache;
  InstrumentCache kit_cache;  // the grooves' kit only
  ToneCache tone_cache;
  base::Guarded<std::map<SoundOwner, OwnedSounds>> sounds_in_use;
  std::atomic<std::uint64_t> prepare_count{0};
  base::Guarded<std::optional<std::string>> kit_pack;  // the pack whose drum kit the grooves play on

  // A registry read afresh, the shipped folder first.
  packs::PackRegistry load_registry() const;
};

// Hashes, for each pack-relative file and then pack.json, whether its
// metadata (links followed) reads and then its size and modification time.
// Reads no contents and never fails.
FileFingerprint files_fingerprint(const packs::LoadedPack& pack, const std::vector<std::string>& files);

// The fingerprint of an instrument's SFZ file, includes and samples; none
// when the pack or instrument is not loaded or a path leaves the pack.
std::optional<FileFingerprint> instrument_fingerprint(const packs::PackRegistry& registry, std::string_view pack,
                                                      std::string_view instrument);

// The cached instrument when the key is present and the fingerprint given
// and equal to the stored one.
std::shared_ptr<const packs::LoadedInstrument> find_cached_instrument(InstrumentCache& cache, const SoundKey& key,
                                                                      const std::optional<FileFingerprint>& fingerprint);

// Stores or replaces the key's entry.
void store_cached(InstrumentCache& cache, const SoundKey& key, FileFingerprint fingerprint,
                  std::shared_ptr<const packs::LoadedInstrument> instrument);

// An instrument without regions: it plays nothing and keeps later slots' numbers.
std::shared_ptr<const packs::LoadedInstrument> empty_instrument();

}  // namespace chordova::app::playback
