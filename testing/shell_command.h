// Runs a shell command line for tests of the command-line tools: what it
// printed (standard output and error together) and its wait status.
#pragma once

#include <string>

namespace chordova::testing {

struct ShellOutput {
  int status = -1;
  std::string text;
};

ShellOutput run_shell(const std::string& command);

}  // namespace chordova::testing
