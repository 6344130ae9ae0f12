// Feeds arbitrary bytes to the bank reader: it must answer a bank or an
// error, never crash, read out of bounds or ask for memory the input cannot fill.
#include <cstddef>
#include <cstdint>

#include "fontvoice/soundfont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  chordova::fontvoice::MemorySource source({data, size});
  auto bank = chordova::fontvoice::read_soundfont(source);
  if (bank) {
    // Every region the check let through must point inside the sample data.
    const auto& sf = **bank;
    for (const auto& inst : sf.instruments) {
      for (const auto& region : inst.regions) {
        const auto p = chordova::fontvoice::sample_positions(region);
        if (p.end >= static_cast<int64_t>(sf.wave_data.size()) || p.start < 0) __builtin_trap();
      }
    }
  } else {
    (void)bank.error().debug_text();
  }
  return 0;
}
