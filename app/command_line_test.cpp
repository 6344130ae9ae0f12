/*
 * Checks what parse_command_line makes of an argument list, without starting the program. The
 * tests look only at the returned CommandLine: a refusal or a request for help or the version
 * clears `run` and carries the text to print, while an accepted line fills `options`. The
 * arguments come without the program's name, and the second parameter tells the parser whether a
 * display is present.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "app/version.h"

namespace chordova::app {
namespace {

TEST(CommandLine, RefusesBadOptionsWithOneLineAndExitTwo) {
  struct Case {
    std::vector<std::string_view> args;
    // Only the middle of the error line: the loop adds the prefix and the pointer to --help around
    // it.
    std::string reason;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x", "--headless"}, "unknown option -x"},
      {{"--headless", "--listen"}, "--listen needs an address, 127.0.0.1:PORT"},
      {{"--listen", "127.0.0.1:80"}, "--listen needs --headless"},
      {{"--headless", "--listen", "127.0.0.1:99999"},
       "--listen takes 127.0.0.1:PORT with a port from 0 to 65535, not 127.0.0.1:99999"},
      {{"--headless", "--listen", "abc"}, "--listen takes 127.0.0.1:PORT with a port from 0 to 65535, not abc"},
      {{"--headless", "--listen=0.0.0.0:80"},
       "--listen takes 127.0.0.1:PORT with a port from 0 to 65535, not 0.0.0.0:80"},
      {{"--headless", "--listen", "127.0.0.1:"}, "--listen takes 127.0.0.1:PORT with a port from 0 to 65535, not 127.0.0.1:"},
      {{"--headless", "--listen", "127.0.0.1:8o"},
       "--listen takes 127.0.0.1:PORT with a port from 0 to 65535, not 127.0.0.1:8o"},
  };
  for (const Case& c : cases) {
    CommandLine line = parse_command_line(c.args, false);
    EXPECT_FALSE(line.run) << c.reason;
    EXPECT_EQ(line.exit_code, 2) << c.reason;
    EXPECT_EQ(line.err, "chordova: " + c.reason + " (see chordova --help)\n");
    EXPECT_EQ(line.out, "");
  }
}

TEST(CommandLine, HelpAndVersionEndAtOnce) {
  for (std::string_view flag : {"--help", "-h"}) {
    // The unknown option after the flag must not turn the answer into a refusal with exit code 2.
    CommandLine line = parse_command_line({"--headless", flag, "--bogus"}, false);
    EXPECT_FALSE(line.run);
    EXPECT_EQ(line.exit_code, 0);
    EXPECT_TRUE(line.out.starts_with("Usage: chordova [OPTION...] [FILE...]\n")) << line.out;
    for (const char* option : {"--headless", "--listen 127.0.0.1:PORT", "--version", "-h, --help", "Authorization: Bearer"})
      EXPECT_NE(line.out.find(option), std::string::npos) << option;
    EXPECT_EQ(line.err, "");
  }
  CommandLine version = parse_command_line({"--version"}, true);
  EXPECT_EQ(version.out, std::string("Chordova ") + kVersion + "\n");
}

TEST(CommandLine, RunsWithTheHostAndFilesAsked) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    bool display;
    bool headless;
    std::string listen;
    // The number of files expected. In the last row `--` ends the options, so `-h` and `--bogus`
    // count as files beside /tmp/a.gp5, which makes 3.
    std::size_t files;
  } cases[] = {
      {"window", {}, true, false, "127.0.0.1:0", 0},
      {"no display", {}, false, true, "127.0.0.1:0", 0},
      {"headless on a port", {"--headless", "--listen", "127.0.0.1:8080"}, true, true, "127.0.0.1:8080", 0},
      {"listen with equals", {"--headless", "--listen=127.0.0.1:65535"}, true, true, "127.0.0.1:65535", 0},
      {"files, and dashes after --", {"/tmp/a.gp5", "--", "-h", "--bogus"}, true, false, "127.0.0.1:0", 3},
  };
  for (const Case& c : cases) {
    CommandLine line = parse_command_line(c.args, c.display);
    ASSERT_TRUE(line.run) << c.name << ": " << line.err;
    EXPECT_EQ(line.options.headless, c.headless) << c.name;
    EXPECT_EQ(line.options.listen, c.listen) << c.name;
    ASSERT_EQ(line.options.files.size(), c.files) << c.name;
    // `-h` and `--bogus` are relative names, so the last row also shows that they were resolved
    // against the current folder.
    for (const auto& file : line.options.files) EXPECT_TRUE(file.is_absolute()) << c.name;
  }
}

}  // namespace
}  // namespace chordova::app
