// The program's command line: the options, the files, and what --help,
// --version and a bad option answer before anything starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"

namespace chordova::app {

struct CommandLine {
  bool run = true;       // false: print `out` and `err`, end with `exit_code`
  int exit_code = 0;
  std::string out;       // for standard output
  std::string err;       // for standard error: one line
  RunOptions options;    // when run
};

// `args` without the program's name. Files are made absolute against the
// current folder; `display_present` picks the host when --headless is absent.
CommandLine parse_command_line(const std::vector<std::string_view>& args, bool display_present);

}  // namespace chordova::app
