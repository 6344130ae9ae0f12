// fuzz_bank_seeds FOLDER: writes seed banks for the bank reader's fuzz target.
#include <fstream>
#include <string>

#include "fontvoice/test_bank.h"

using chordova::fontvoice::testing::Bytes;
using chordova::fontvoice::testing::TestBank;

// Binary mode keeps newline bytes untranslated, and the temporary stream closes the file when the
// statement ends.
static void save(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  TestBank plain;
  save(dir + "/plain.sf2", plain.bytes());
  TestBank global;
  // Bag starts 0, 2, 4 and 6 cut these six generators into three zones. The first has no sample
  // generator, 53, which makes it global.
  global.instrument_gens = {{17, 100}, {43, 0x7F00}, {54, 3}, {53, 0}, {17, -100}, {53, 0}};
  global.instrument_bags = {{0, 0}, {2, 0}, {4, 0}, {6, 0}};
  global.instruments = {{"I", 0}, {"EOI", 3}};
  save(dir + "/global.sf2", global.bytes());
  TestBank odd;
  // Seven bytes make three 16-bit samples and one byte over.
  odd.override["smpl"] = Bytes{1, 0, 2, 0, 3, 0, 4};
  odd.headers = {{"S", 0, 2, 0, 2, 44100, 60, 0}};
  save(dir + "/odd.sf2", odd.bytes());
  return 0;
}
