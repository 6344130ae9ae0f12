// Feeds arbitrary text to the manifest reader: it must answer a manifest or
// one of its texts, never crash or run away.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packs/pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = chordova::packs::read_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (manifest && manifest->format != chordova::packs::kPackFormat) __builtin_trap();
  return 0;
}
