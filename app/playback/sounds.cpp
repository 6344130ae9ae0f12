/*
 * Loads the sound packs and decides whether an instrument already in memory still matches its
 * files on disk. A caller takes a fingerprint of the instrument from file metadata, asks the cache
 * with it, and after a miss loads the instrument and stores it under the same fingerprint. Both
 * cache functions take the cache's lock for their own step only, so another thread may replace the
 * entry between a lookup and a store.
 */
#include "app/playback/sounds.h"

#include <sys/stat.h>

namespace chordova::app::playback {
namespace {

// FNV-1a over the bytes of each value, well mixed at the end.
class MetadataHash {
 public:
  // Takes all eight bytes, lowest first, whatever the size of the value, so 1 and 256 feed
  // different byte sequences and the result does not depend on the machine's byte order.
  void add(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash_ ^= (value >> (8 * i)) & 0xFF;
      hash_ *= 0x100000001B3ull;
    }
  }
  std::uint64_t finish() const {
    std::uint64_t h = hash_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
  }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

void add_file(MetadataHash& hash, const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // A lone 0 marks a file that stat cannot read, while an empty file adds 1 and then size 0, so
    // a file that appears or vanishes changes the hash.
    hash.add(0);
    return;
  }
  hash.add(1);
  hash.add(static_cast<std::uint64_t>(st.st_size));
  hash.add(1);  // the modification time reads wherever stat does
  hash.add(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  hash.add(static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
}

}  // namespace

packs::PackRegistry Sounds::load_registry() const { return packs::load_packs(shipped_packs, user_packs); }

// File names stay out of the hash, but their order counts. With no files, pack.json alone decides
// it.
FileFingerprint files_fingerprint(const packs::LoadedPack& pack, const std::vector<std::string>& files) {
  MetadataHash hash;
  for (const std::string& rel : files) add_file(hash, pack.folder / rel);
  add_file(hash, pack.folder / "pack.json");
  return {pack.folder, pack.manifest.version, hash.finish()};
}

std::optional<FileFingerprint> instrument_fingerprint(const packs::PackRegistry& registry, std::string_view pack,
                                                      std::string_view instrument) {
  const packs::Pack* found = registry.find(pack);
  if (found == nullptr) return std::nullopt;
  const packs::LoadedPack& loaded = *found->contents;
  const auto& instruments = loaded.manifest.instruments;
  // Runs by index because pack_path_of takes the instrument's position in the manifest.
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    if (instruments[i].id != instrument) continue;
    auto files = packs::pack_path_of(loaded, i);
    if (!files) return std::nullopt;
    return files_fingerprint(loaded, *files);
  }
  return std::nullopt;
}

std::shared_ptr<const packs::LoadedInstrument> find_cached_instrument(InstrumentCache& cache, const SoundKey& key,
                                                                      const std::optional<FileFingerprint>& fingerprint) {
  if (!fingerprint) return nullptr;
  auto entries = cache.lock();
  auto it = entries->find(key);
  // A stale entry is left in place here; storing under the same key replaces it.
  if (it == entries->end() || !(it->second.fingerprint == *fingerprint)) return nullptr;
  // The returned share keeps the instrument alive even if its entry is replaced after the lock is
  // released.
  return it->second.value;
}

void store_cached(InstrumentCache& cache, const SoundKey& key, FileFingerprint fingerprint,
                  std::shared_ptr<const packs::LoadedInstrument> instrument) {
  auto entries = cache.lock();
  (*entries)[key] = {std::move(fingerprint), std::move(instrument)};
}

std::shared_ptr<const packs::LoadedInstrument> empty_instrument() {
  // Built once, on the first call, and shared by every caller.
  static const auto empty = std::make_shared<const packs::LoadedInstrument>();
  return empty;
}

}  // namespace chordova::app::playback
