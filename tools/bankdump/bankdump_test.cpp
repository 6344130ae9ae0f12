// Runs the built bankdump on the shipped General MIDI bank and on the
// compressed banks, and compares the preset list with fluidsynth's.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "testing/shell_command.h"

namespace {

using chordova::testing::run_shell;
using Output = chordova::testing::ShellOutput;

const std::string kBankdump = std::string(CHORDOVA_BINARY_DIR) + "/bin/bankdump";
const char* kGm = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// "bank program name" lines, as "BBB-PPP name" like fluidsynth's "inst" list.
std::set<std::string> ours(const std::string& text) {
  std::set<std::string> presets;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // On a last line without a newline, end is npos and the huge count makes substr take the rest.
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    int bank = 0, program = 0, used = 0;
    // %n stores the characters read so far and does not add to the result, so 2 means both numbers
    // were found. The blank before it skips to the name: "0 0 Yamaha Grand Piano" gives used = 4
    // and the key "000-000 ".
    if (std::sscanf(line.c_str(), "%d %d %n", &bank, &program, &used) >= 2) {
      char key[16];
      std::snprintf(key, sizeof key, "%03d-%03d ", bank, program);
      presets.insert(key + line.substr(static_cast<size_t>(used)));
    }
  }
  return presets;
}

TEST(Bankdump, ListsEveryPresetOfTheGeneralMidiBank) {
  if (!std::filesystem::exists(kGm)) GTEST_SKIP() << "fluid-soundfont-gm is not installed";
  const Output dump = run_shell(kBankdump + " " + kGm);
  ASSERT_EQ(dump.status, 0) << dump.text;
  const std::set<std::string> listed = ours(dump.text);
  // Checked before fluidsynth is looked for, so the count and the name are tested even where it is
  // missing.
  EXPECT_EQ(listed.size(), 189u);
  EXPECT_TRUE(listed.count("000-000 Yamaha Grand Piano"));
  if (std::system("command -v fluidsynth >/dev/null") != 0) GTEST_SKIP() << "fluidsynth is not installed";
  // The command comes through standard input, and the audio driver writes to /dev/null, so no
  // sound card is needed.
  const Output peer = run_shell(std::string("echo 'inst 1' | fluidsynth -n -q -a file -o audio.file.name=/dev/null ") + kGm);
  std::set<std::string> theirs;
  size_t at = 0;
  while (at < peer.text.size()) {
    const size_t end = peer.text.find('\n', at);
    const std::string line = peer.text.substr(at, end - at);
    at = end == std::string::npos ? peer.text.size() : end + 1;
    // Keeps lines shaped like "000-000 name" and drops other output, which run_shell mixes in from
    // standard error. The size test comes first so that indexes 3 and 7 exist.
    if (line.size() > 8 && line[3] == '-' && line[7] == ' ') theirs.insert(line);
  }
  EXPECT_EQ(listed, theirs);
}

TEST(Bankdump, CompressedBanksAreRefused) {
  const char* compressed = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
  if (!std::filesystem::exists(compressed)) GTEST_SKIP() << "musescore-general-soundfont-small is not installed";
  const Output dump = run_shell(kBankdump + " " + compressed);
  // This is a wait status, not an exit code: on Linux an exit code of 1 reads as 256, so the test
  // asks just for non-zero.
  EXPECT_NE(dump.status, 0);
  EXPECT_EQ(dump.text, "UnsupportedSampleFormat\n");
}

TEST(Bankdump, MissingFileNamesTheSystemError) {
  const Output dump = run_shell(kBankdump + " /nonexistent/bank.sf2");
  EXPECT_NE(dump.status, 0);
  EXPECT_EQ(dump.text, "/nonexistent/bank.sf2: No such file or directory\n");
}

}  // namespace
