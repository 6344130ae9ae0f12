// Runs the built packdump on packs made here: the registry lines with their
// reasons, and the loaded instrument with its regions, samples and drum keys.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "packs/test_support.h"
#include "testing/shell_command.h"

namespace {

using chordova::testing::run_shell;
using Output = chordova::testing::ShellOutput;

const std::string kPackdump = std::string(CHORDOVA_BINARY_DIR) + "/bin/packdump";

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  chordova::base::write_test_file(path, text);
}

TEST(Packdump, PrintsTheRegistryAndOneInstrument) {
  chordova::base::TestTempFolder dir;
  write(dir / "shipped/kit/pack.json",
        R"({"format": 1, "id": "kit", "name": "Kit", "version": "1", "licence": "L",
            "instruments": [{"id": "drums", "name": "D", "role": "drums", "sfz": "kit.sfz"}]})");
  write(dir / "shipped/kit/kit.sfz", "<region> sample=k.wav key=36 volume=-6");
  write(dir / "shipped/kit/k.wav", chordova::packs::testing::make_wav({}, std::string(8, '\x10')));
  write(dir / "user/old/pack.json", R"({"format": 2})");

  const Output out = run_shell(kPackdump + " '" + (dir / "shipped").string() + "' '" + (dir / "user").string() + "'");
  ASSERT_EQ(out.status, 0) << out.text;
  for (const char* line : {": kit \"Kit\" 1 (L)", "instrument drums \"D\" drums kit.sfz: 1 regions",
                           "broken: Pack format 2 (this Chordova reads format 1)",
                           "instrument kit/drums: 1 regions, 1 samples", "keys 36-36 centre 36",
                           "gain 0.5012", "sample 0: 4 frames at 44100 Hz", "drum keys: 35>36 36\n"}) {
    EXPECT_NE(out.text.find(line), std::string::npos) << line << "\n" << out.text;
  }
  write(dir / "shipped/kit/k.wav", "RIFF");
  const Output failed = run_shell(kPackdump + " --instrument kit/drums '" + (dir / "shipped").string() + "'");
  EXPECT_NE(failed.status, 0);
  EXPECT_NE(failed.text.find("instrument kit/drums: Sample cannot be decoded: k.wav (not a RIFF/WAVE file)"),
            std::string::npos) << failed.text;
}

}  // namespace
