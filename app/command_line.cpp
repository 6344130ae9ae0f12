/*
 * Turns the argument list into either the options to run with or a text to print and end. Help,
 * version and an unknown option return from inside the loop, so arguments after them are not
 * looked at. Files and switches gather in one CommandLine, and the rules that join several options
 * are checked after the loop, which lets --listen and --headless come in either order.
 */
#include "app/command_line.h"

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "app/run_events.h"
#include "app/version.h"

namespace chordova::app {
namespace {

constexpr int kUsageError = 2;

constexpr std::string_view kHelp =
    "Usage: chordova [OPTION...] [FILE...]\n"
    "Chordova, a practice companion for guitar and bass players.\n"
    "\n"
    "  --headless               serve the interface to a browser on this computer instead\n"
    "                           of opening a window (the default when there is no display)\n"
    "  --listen 127.0.0.1:PORT  with --headless: the loopback port to listen on\n"
    "                           (0, the default, takes a free one)\n"
    "  --version                print the version and end\n"
    "  -h, --help               print this help and end\n"
    "  --                       take every later argument as a file\n"
    "\n"
    "Files named on the command line are handed to the library's import.\n"
    "The headless host prints the address to open in a browser; its token follows\n"
    "\"#token=\". Command-line clients send it as the header \"Authorization: Bearer TOKEN\"\n"
    "with POST http://127.0.0.1:PORT/ipc/COMMAND and a JSON body of the arguments.\n";

CommandLine refuse(std::string reason) {
  CommandLine line;
  line.run = false;
  line.exit_code = kUsageError;
  line.err = fmt::format("chordova: {} (see chordova --help)\n", reason);
  return line;
}

CommandLine finish(std::string out) {
  CommandLine line;
  line.run = false;
  line.out = std::move(out);
  return line;
}

// Loopback IPv4 only, with a port from 0 to 65535.
bool is_listen_address(std::string_view text) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!text.starts_with(kHost)) return false;
  std::string_view port = text.substr(kHost.size());
  unsigned value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // For an unsigned value from_chars takes no sign or leading space and stops at the first
  // character that is not a digit, so 80x fails the end check. The length limit refuses 000080,
  // and 65536 is stopped only by the last comparison.
  return !port.empty() && port.size() <= 5 && error == std::errc() && end == port.data() + port.size() &&
         value <= 65535;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string_view>& args, bool display_present) {
  CommandLine line;
  bool headless = false;
  bool listen_given = false;
  bool only_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!only_files && arg.starts_with("file:")) {
      // The desktop entry hands over addresses (%U).
      if (auto path = file_address_to_path(arg)) line.options.files.push_back(*path);
    } else if (only_files || arg.empty() || arg[0] != '-') {
      // Made absolute against the current directory of this moment. The error_code overload
      // reports a failure without an exception from the lookup, and an empty result falls back to
      // the argument as typed.
      std::error_code ignored;
      std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(arg), ignored);
      line.options.files.push_back(path.empty() ? std::filesystem::path(arg) : path);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "-h" || arg == "--help") {
      return finish(std::string(kHelp));
    } else if (arg == "--version") {
      return finish(fmt::format("Chordova {}\n", kVersion));
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--listen" || arg.starts_with("--listen=")) {
      if (arg == "--listen") {
        if (i + 1 >= args.size()) return refuse("--listen needs an address, 127.0.0.1:PORT");
        // Takes the next argument as the address whatever it looks like; ++i keeps the loop from
        // reading it a second time.
        line.options.listen = std::string(args[++i]);
      } else {
        // "--listen=" is nine characters long. With nothing after it, the address is empty and
        // fails the check below.
        line.options.listen = std::string(arg.substr(9));
      }
      listen_given = true;
    } else {
      return refuse(fmt::format("unknown option {}", arg));
    }
  }
  if (listen_given && !headless) return refuse("--listen needs --headless");
  // Runs without --listen as well, so the default address in the options must pass it too.
  if (!is_listen_address(line.options.listen))
    return refuse(fmt::format("--listen takes 127.0.0.1:PORT with a port from 0 to 65535, not {}", line.options.listen));
  // Set after the --listen check on purpose of order: a missing display turns headless on, but
  // --listen still needs the switch itself.
  line.options.headless = headless || !display_present;
  return line;
}

}  // namespace chordova::app
