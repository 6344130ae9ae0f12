// Feeds arbitrary text to the SFZ reader, with include files that nest, loop
// and define, beside it in a pack folder of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "packs/sfz.h"

namespace {
// Set once by the initializer, then read for each input as the pack root.
std::filesystem::path pack_folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "chordova-fuzz-sfz-XXXXXX").string();
  // mkdtemp writes the folder's final name over the X's in place, so `pattern` must be a writable
  // string and is read only afterwards.
  if (!mkdtemp(pattern.data())) std::abort();
  pack_folder = pattern;
  std::filesystem::create_directories(pack_folder / "inst");
  // The three files cover different include cases: a define used by the lines after it, a file
  // that includes itself, and a define whose value repeats its own name.
  std::ofstream(pack_folder / "inst/a.sfzh") << "#define $k 40\n<group> lokey=$k\n<region> sample=x.wav\n";
  std::ofstream(pack_folder / "inst/self.sfzh") << "#include \"self.sfzh\"\n";
  std::ofstream(pack_folder / "inst/wide.sfzh") << "#define $w $w$w$w$w\n$w$w$w$w\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> includes;
  chordova::packs::SfzContext context{pack_folder, "inst", &includes};
  auto regions = chordova::packs::parse_sfz(std::string_view(reinterpret_cast<const char*>(data), size), context);
  if (includes.size() > chordova::packs::kMaxSfzIncludes + 1) __builtin_trap();
  if (regions) {
    for (const auto& r : *regions) {
      // Regions that parse must name a sample, keep velocities at 127 or below and have a sequence
      // length from 1 to 100.
      if (r.sample.empty() || r.lovel > 127 || r.hivel > 127 || r.seq_length < 1 || r.seq_length > 100) __builtin_trap();
    }
  }
  return 0;
}
