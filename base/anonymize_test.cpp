/*
 * Runs anonymize_path over one table of paths, with and without a home folder, and prints the
 * case's name on failure. The cases cover both the passes alone and their effect on each other.
 */
#include "base/anonymize.h"

#include <gtest/gtest.h>

namespace chordova::base {
namespace {

TEST(AnonymizePath, HidesHomeAndUserNames) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::string_view in;
    std::string_view out;
  };
  // For "/Users/joan/x" with home "/Users/jo" the first pass leaves the text alone, and the next
  // takes the whole run "joan", giving "/Users/…/x". In "linux home" the first pass already
  // removes "/home/", so nothing is left for the last. "Shared" and "Public" are each spared under
  // one prefix only.
  const Case cases[] = {
      {"home alone", "/Users/jo", "/Users/jo", "~"},
      {"home twice", "/Users/jo", "/Users/jo/x and /Users/jo", "~/x and ~"},
      {"longer name is another user", "/Users/jo", "/Users/joan/x", "/Users/\u2026/x"},
      {"dot continues the name", "/Users/jo", "/Users/jo.bak/x", "/Users/\u2026/x"},
      {"shared kept", std::nullopt, "/Users/Shared/x", "/Users/Shared/x"},
      {"public only kept on windows", std::nullopt, "/Users/Public/x", "/Users/\u2026/x"},
      {"windows users", std::nullopt, "C:\\Users\\Bob\\x", "C:\\Users\\\u2026\\x"},
      {"windows public kept", std::nullopt, "C:\\Users\\Public", "C:\\Users\\Public"},
      {"windows shared replaced", std::nullopt, "\\Users\\Shared", "\\Users\\\u2026"},
      {"empty run left alone", std::nullopt, "/Users/ and /Users//x", "/Users/ and /Users//x"},
      {"linux home", "/home/alice", "open /home/alice/Music/a.gp5", "open ~/Music/a.gp5"},
      {"linux other user", "/home/alice", "/home/bob/x", "/home/\u2026/x"},
      {"unicode letters are name characters", std::nullopt, "/home/J\u00F6rg-2_x/y", "/home/\u2026/y"},
      {"empty home ignored", "", "/tmp/x", "/tmp/x"},
      {"case-sensitive pattern", std::nullopt, "/users/bob", "/users/bob"},
  };
  for (const auto& c : cases) EXPECT_EQ(anonymize_path(c.in, c.home), c.out) << c.name;
}

}  // namespace
}  // namespace chordova::base
