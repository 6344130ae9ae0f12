// packdump [--instrument PACK/INSTRUMENT] SHIPPED_FOLDER [USER_FOLDER]
// Prints every pack the registry finds, loaded or broken with its reason,
// then loads one instrument (the named one, else the first of the first
// loaded pack) and prints its regions, samples and drum keys.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "packs/load.h"
#include "packs/pack.h"

namespace packs = chordova::packs;

namespace {

int usage() {
  std::fputs("usage: packdump [--instrument PACK/INSTRUMENT] SHIPPED_FOLDER [USER_FOLDER]\n", stderr);
  return 2;
}

void print_registry(const packs::PackRegistry& registry) {
  for (const packs::Pack& pack : registry.packs) {
    const char* group = pack.shipped ? "shipped" : "user";
    if (pack.broken) {
      fmt::print("{} {}: broken: {}\n", group, pack.folder.string(), *pack.broken);
      continue;
    }
    const packs::Manifest& m = pack.contents->manifest;
    fmt::print("{} {}: {} \"{}\" {} ({})\n", group, pack.folder.string(), m.id, m.name, m.version, m.licence);
    for (std::size_t i = 0; i < m.instruments.size(); ++i) {
      fmt::print("  instrument {} \"{}\" {} {}: {} regions\n", m.instruments[i].id, m.instruments[i].name,
                 m.instruments[i].role, m.instruments[i].sfz, pack.contents->sfz_instruments[i].regions.size());
    }
    for (const packs::Tone& t : m.tones) fmt::print("  tone {} \"{}\" {}\n", t.id, t.name, t.use);
  }
}

void print_instrument(const packs::LoadedInstrument& inst) {
  for (std::size_t i = 0; i < inst.regions.size(); ++i) {
    const packs::LoadedRegion& r = inst.regions[i];
    fmt::print("  region {}: sample {} keys {}-{} centre {} vel {}-{} tune {} gain {:.4f} release {:.3f} offset {}",
               i, r.sample, r.lokey, r.hikey, r.pitch_keycenter, r.lovel, r.hivel, r.tune, r.gain, r.release,
               r.offset);
    if (r.loops) fmt::print(" loop {}-{}", r.loop_start, r.loop_end);
    if (r.seq_length > 1) fmt::print(" turn {}/{}", r.seq_position, r.seq_length);
    if (r.release_trigger) fmt::print(" on release");
    fmt::print("\n");
  }
  for (std::size_t i = 0; i < inst.samples.size(); ++i) {
    const packs::LoadedSample& s = inst.samples[i];
    fmt::print("  sample {}: {} frames at {} Hz\n", i, s.frames.size(), s.sample_rate);
  }
  if (!inst.drum_keys) {
    fmt::print("  pitched: no drum keys\n");
    return;
  }
  std::string keys;
  for (int k = 0; k < 128; ++k) {
    const packs::DrumKey& d = (*inst.drum_keys)[k];
    if (!d.playable) continue;
    keys += d.key == k ? fmt::format(" {}", k) : fmt::format(" {}>{}", k, d.key);
  }
  fmt::print("  drum keys:{}\n", keys);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> wanted;
  std::vector<std::filesystem::path> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--instrument") == 0 && i + 1 < argc) {
      wanted = argv[++i];
    } else if (argv[i][0] == '-') {
      return usage();
    } else {
      folders.emplace_back(argv[i]);
    }
  }
  if (folders.empty() || folders.size() > 2) return usage();
  const auto registry = packs::load_packs(folders[0], folders.size() > 1 ? std::optional(folders[1]) : std::nullopt);
  print_registry(registry);

  const packs::Pack* pack = nullptr;
  std::size_t index = 0;
  if (wanted) {
    const std::size_t slash = wanted->find('/');
    if (slash == std::string::npos) return usage();
    pack = registry.find(wanted->substr(0, slash));
    if (!pack) {
      fmt::print(stderr, "packdump: no loaded pack {}\n", wanted->substr(0, slash));
      return 1;
    }
    const auto& instruments = pack->contents->manifest.instruments;
    while (index < instruments.size() && instruments[index].id != wanted->substr(slash + 1)) ++index;
  } else {
    for (const packs::Pack& p : registry.packs) {
      if (p.contents && !p.contents->manifest.instruments.empty()) {
        pack = &p;
        break;
      }
    }
    if (!pack) return 0;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto inst = packs::load_pack_instruments(*pack->contents, index);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const std::string name = index < pack->contents->manifest.instruments.size()
                               ? pack->contents->manifest.instruments[index].id
                               : std::string("?");
  if (!inst) {
    fmt::print("instrument {}/{}: {}\n", pack->contents->manifest.id, name, inst.error());
    return 1;
  }
  fmt::print("instrument {}/{}: {} regions, {} samples, loaded in {:.1f} ms\n", pack->contents->manifest.id, name,
             inst->regions.size(), inst->samples.size(), ms);
  print_instrument(*inst);
  return 0;
}
