/*
 * Runs the command through popen, gathers its output until end of file and keeps pclose's wait
 * status; status stays -1 when popen fails.
 */
#include "testing/shell_command.h"

#include <cstdio>

namespace chordova::testing {

ShellOutput run_shell(const std::string& command) {
  ShellOutput out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  out.status = ::pclose(pipe);
  return out;
}

}  // namespace chordova::testing
