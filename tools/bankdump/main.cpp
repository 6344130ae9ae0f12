// bankdump BANK.sf2: lists the bank's presets as "bank program name", sorted
// by bank and program; a bank that does not read prints its error.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "fontvoice/soundfont.h"

using namespace chordova::fontvoice;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bankdump BANK.sf2\n");
    return 2;
  }
  auto bank = read_soundfont_file(argv[1]);
  if (!bank) {
    std::fprintf(stderr, "%s\n", bank.error().c_str());
    return 1;
  }
  std::vector<const SoundFontPreset*> presets;
  for (const SoundFontPreset& p : (*bank)->presets) presets.push_back(&p);
  std::stable_sort(presets.begin(), presets.end(), [](const SoundFontPreset* a, const SoundFontPreset* b) {
    return a->bank_number != b->bank_number ? a->bank_number < b->bank_number : a->patch_number < b->patch_number;
  });
  for (const SoundFontPreset* p : presets) std::printf("%3d %3d %s\n", p->bank_number, p->patch_number, p->name.c_str());
  return 0;
}
