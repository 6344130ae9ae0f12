/*
 * Tests machine_values against small file trees that take the place of the system root, and once
 * against the real machine. The fixture makes an empty folder before a test and removes it
 * afterwards; a test writes the files it needs there and passes the folder as root. Files left out
 * on purpose reach the paths that give no line.
 */
#include "platform/machine/machine.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

namespace chordova::platform {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string_view> kAllKeys = {kModelKey, kProcessorKey, kMemoryKey, kOsVersionKey};

class MachineRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep runs side by side out of each other's folders; the
    // removal below clears what a crashed run with the same id left.
    root_ = fs::temp_directory_path() / ("chordova-machine-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& content) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  fs::path root_;
};

// The second processor carries another name to show that the first one wins, and the memory line
// is 16318480 * 1024 = 16710123520. VERSION_ID is taken although PRETTY_NAME comes before it in
// the file.
TEST_F(MachineRoot, AnswersEveryFactAsKeyValueLinesInTheOrderAsked) {
  write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  write("sys/devices/virtual/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9\n");
  write("proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-1185G7 @ 3.00GHz\n\n"
        "processor\t: 1\nmodel name\t: something else\n");
  write("proc/meminfo", "MemTotal:       16318480 kB\nMemFree:         1000 kB\n");

  EXPECT_EQ(machine_values(kAllKeys, root_),
            "hw.model: ThinkPad X1 Carbon Gen 9\n"
            "machdep.cpu.brand_string: Intel(R) Core(TM) i7-1185G7 @ 3.00GHz\n"
            "hw.memsize: 16710123520\n"
            "kern.osproductversion: 12\n");
}

// Four ways to have no value: a file without the field, a field with nothing after the colon, a
// blank file, and no os-release at all.
TEST_F(MachineRoot, LeavesOutWhatCannotBeRead) {
  write("proc/meminfo", "MemFree: 1 kB\n");
  write("proc/cpuinfo", "processor\t: 0\nmodel name\t:\n");
  write("sys/devices/virtual/dmi/id/product_name", "\n");
  EXPECT_EQ(machine_values(kAllKeys, root_), "");
}

TEST_F(MachineRoot, OsVersionFallsBackToThePrettyName) {
  struct Case {
    const char* name;
    std::string os_release;
    std::string expected;
  };
  const Case cases[] = {
      {"version id", "VERSION_ID=12\nPRETTY_NAME=\"Debian\"\n", "kern.osproductversion: 12\n"},
      {"pretty name only", "NAME=Arch\nPRETTY_NAME=\"Arch Linux\"\n", "kern.osproductversion: Arch Linux\n"},
      {"empty version id", "VERSION_ID=\"\"\nPRETTY_NAME='Some OS'\n", "kern.osproductversion: Some OS\n"},
      {"neither", "NAME=x\n", ""},
  };
  for (const Case& c : cases) {
    write("etc/os-release", c.os_release);
    EXPECT_EQ(machine_values({kOsVersionKey}, root_), c.expected) << c.name;
  }
}

// The long row of nines is above what 64 bits hold, so the number parser turns it down before the
// multiplication is reached.
TEST_F(MachineRoot, MemoryNeedsAKilobyteCount) {
  const std::map<std::string, std::string> cases = {
      {"MemTotal: 1 kB\n", "hw.memsize: 1024\n"},
      {"MemTotal: 12x kB\n", ""},
      {"MemTotal: 12 MB\n", ""},
      {"MemTotal: 99999999999999999999 kB\n", ""},
  };
  for (const auto& [meminfo, expected] : cases) {
    write("proc/meminfo", meminfo);
    EXPECT_EQ(machine_values({kMemoryKey}, root_), expected) << meminfo;
  }
}

TEST_F(MachineRoot, KeepsEachFactOnOneLineAndPassesUnknownKeysBy) {
  write("sys/devices/virtual/dmi/id/product_name", "Two\nLines\n");
  EXPECT_EQ(machine_values({"kern.hostname", kModelKey}, root_), "hw.model: Two Lines\n");
}

TEST(Machine, ReadsThisMachine) {
  // Whatever this machine offers, every line is "key: value".
  std::string text = machine_values(kAllKeys);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // Has to end the test, not just record a failure: npos + 1 is 0, which would send the loop
    // back to the start for good.
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    EXPECT_NE(line.find(": "), std::string::npos) << line;
    start = end + 1;
  }
}

}  // namespace
}  // namespace chordova::platform
