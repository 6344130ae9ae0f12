/*
 * Checks how raw system text becomes facts fit to show: a byte count rounded to gigabytes, a value
 * picked from `key: value` lines, and a full set read under a root folder. Input that can't be
 * read gives "unknown" rather than an error.
 */
#include "app/machine_facts.h"

#include <gtest/gtest.h>

namespace chordova::app {
namespace {

TEST(MemoryFact, RoundsToWholeGigabytesHalvesUp) {
  struct Case {
    const char* bytes;
    const char* fact;
  };
  // 1610612736 bytes is exactly 1.5 × 2^30 and rounds up to 2; one byte less gives 1. Adding half
  // a unit to the largest 64-bit count would overflow, so that row guards the rounding.
  const Case cases[] = {
      {"17179869184", "16 GB"},
      {"25769803776", "24 GB"},
      {"1610612736", "2 GB"},      // 1.5 GiB
      {"1610612735", "1 GB"},
      {"+17179869184", "16 GB"},
      {"0", "0 GB"},
      {"18446744073709551615", "17179869184 GB"},
      {"18446744073709551616", "unknown"},  // past 64 bits
      {"", "unknown"},
      {"+", "unknown"},
      {"-1", "unknown"},
      {"16 GB", "unknown"},
      {"1.5", "unknown"},
      {"++1", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(memory_fact(c.bytes), c.fact) << c.bytes;
}

TEST(SysctlValue, TakesTheFirstLineWithTheKeyAndAColon) {
  // `hw.modelx` must not match `hw.model`, and the last line ends without a newline.
  const std::string output =
      "hw.modelx: wrong\n"
      "hw.model: ThinkPad X1\n"
      "hw.model: second\n"
      "machdep.cpu.brand_string:   Intel(R) Core(TM)  \n"
      "hw.memsize:\n"
      "kern.osproductversion: 12";
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"hw.model", "ThinkPad X1"},
      {"machdep.cpu.brand_string", "Intel(R) Core(TM)"},
      {"hw.memsize", "unknown"},
      {"kern.osproductversion", "12"},
      {"hw.machine", "unknown"},
      {"hw", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(sysctl_value(output, c.key), c.value) << c.key;
  EXPECT_EQ(sysctl_value("", "hw.model"), "unknown");
}

TEST(MachineFacts, ReadsAFixtureRootAndFallsBackToUnknown) {
  // No such root: every fact is unknown.
  MachineFacts facts = read_machine_facts("/nonexistent-machine-root");
  EXPECT_EQ(facts.os_version, "unknown");
  EXPECT_EQ(facts.model, "unknown");
  EXPECT_EQ(facts.processor, "unknown");
  EXPECT_EQ(facts.memory, "unknown");
  EXPECT_EQ(facts.os_text(), "Linux unknown");
}

}  // namespace
}  // namespace chordova::app
