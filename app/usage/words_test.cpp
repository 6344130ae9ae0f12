/*
 * Checks how personal words are gathered, ordered and blanked out of texts, and how a program's
 * output is captured. The word tables work on literal strings, while the sources test reads the
 * real host name and the runner test starts /bin/sh. The table loops use EXPECT and print the
 * failing input, so one bad case does not hide the later ones.
 */
#include "app/usage/words.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_temp_folder.h"

namespace chordova::app::usage {
namespace {

// Length counts bytes: "Jane’s Desk" is 13, as ’ takes three. "Jane" and "jdoe" tie at four, so
// the full name's word, gathered earlier, comes first. The lone "Q" falls under the two-character
// limit.
TEST(PersonalWords, GatheredLongestFirstInGatheringOrder) {
  struct Case {
    WordSources sources;
    std::vector<std::string> words;
  } cases[] = {
      {{"Jane Doe", "Jane\u2019s Mac mini", "", "jdoe"}, {"Jane\u2019s Mac mini", "Jane", "jdoe", "Doe"}},
      {{"Jane Q Doe", "Jane\u2019s Desk", "jane-desk", "janedoe"},
       {"Jane\u2019s Desk", "jane-desk", "janedoe", "Jane", "Doe"}},
      {{"", "box", "", "ab"}, {"box", "ab"}},
      // A lone two-byte letter goes, two ASCII letters stay; other white space splits.
      {{"\u00c5 Jo\u3000Li", "", "", ""}, {"Jo", "Li"}},
  };
  for (const auto& c : cases) EXPECT_EQ(personal_word_list(c.sources), c.words) << c.sources.full_name;
}

// In "AnnAnn" the second match counts because the "n" before it belongs to the first. Longest
// first matters too: with "Jane" applied before "Jane’s Mac mini", the text would end as "…’s Mac
// mini". An empty word must change nothing.
TEST(PersonalWords, RedactedWhereNoLetterOrDigitComesBefore) {
  struct Case {
    std::vector<std::string> words;
    std::string text, expected;
  } cases[] = {
      {{"Ann"}, "JoAnn met Ann", "JoAnn met \u2026"},
      {{"Ann"}, "Annabel", "\u2026abel"},
      {{"Ann"}, "annabel", "annabel"},
      {{"Ann"}, "AnnAnn", "\u2026\u2026"},
      {{"Doe"}, "/home/jdoe/Doe.txt", "/home/jdoe/\u2026.txt"},
      {{}, "Jane", "Jane"},
      {{""}, "Jane", "Jane"},
      {{"Jane\u2019s Mac mini", "Jane"}, "on Jane\u2019s Mac mini", "on \u2026"},
      // A letter outside ASCII before the match keeps it; a digit too.
      {{"Ann"}, "\u00e9Ann 5Ann", "\u00e9Ann 5Ann"},
      {{"Jane"}, "Jane\u2019s Headphones", "\u2026\u2019s Headphones"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_words(c.text, c.words), c.expected) << c.text;
}

TEST(PersonalWords, PrettyHostnameReadsShellQuoting) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"PRETTY_HOSTNAME=\"Jane\u2019s Desk\"\nCHASSIS=desktop\n", "Jane\u2019s Desk"},
      {"PRETTY_HOSTNAME='Jo \"J\" Li'\n", "Jo \"J\" Li"},
      {"PRETTY_HOSTNAME=Desk\\ one\n", "Desk one"},
      {"CHASSIS=laptop\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pretty_hostname(c.text), c.name) << c.text;
}

TEST(PersonalWords, SourcesAddTheHostNameOnlyBesideAPrettyName) {
  base::TestTempFolder folder;
  const auto info = folder.path() / "machine-info";
  base::write_test_file(info, "PRETTY_HOSTNAME=\"Jane\u2019s Desk\"\n");
  const WordSources with = read_word_sources(info.string());
  EXPECT_EQ(with.computer_name, "Jane\u2019s Desk");
  EXPECT_FALSE(with.host_name.empty());
  const WordSources without = read_word_sources((folder.path() / "none").string());
  // Both reads ask the same machine, so the name that stood second beside the pretty name must now
  // be the computer name.
  EXPECT_EQ(without.computer_name, with.host_name);
  EXPECT_TRUE(without.host_name.empty());
}

// Octal 377 is the byte 0xFF, which is not UTF-8 and decodes to U+FFFD; standard error and exit
// status 3 leave the answer alone. The exec puts sleep in the shell's own process, so killing that
// process ends the sleep too.
TEST(RunCommand, AnswersTrimmedOutputAndEndsWhatHangs) {
  EXPECT_EQ(run_command("/bin/sh", {"-c", "printf '  hello \\377\\n'; echo oops >&2; exit 3"}), "hello \ufffd");
  EXPECT_EQ(run_command("/nonexistent/program", {}), "");
  // Killed at the limit: what it printed until then does not count.
  EXPECT_EQ(run_command("/bin/sh", {"-c", "echo early; exec sleep 30"}, std::chrono::milliseconds(2000)), "");
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars("\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc", 8),
            "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc");
  EXPECT_EQ(truncate_chars("short", 8), "short");
}

}  // namespace
}  // namespace chordova::app::usage
