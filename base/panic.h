// Panics: fatal errors raised by the program's own checks. The hook writes
// panic.json in the log folder (only when none is there) and then runs the
// previous hook. A panic ends the thread or task that raised it.
#pragma once

#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace chordova::base {

// Thrown by panic(); thread and task boundaries catch it (and any other
// exception) and record it through record_panic.
struct Panic : std::runtime_error {
  Panic(std::string message, std::source_location where)
      : std::runtime_error(std::move(message)), location(where) {}
  std::source_location location;
};

// Installs the hook: from now on record_panic writes <log_folder>/panic.json.
void install_panic_hook(const std::filesystem::path& log_folder, std::string version);

// Runs the hook for a panic on the calling thread (no record without a hook),
// then the previous hook (a line on standard error).
void record_panic(std::string_view message, const std::source_location& where) noexcept;

// Records the panic and throws Panic.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// For boundaries: records the exception in flight as a panic. Call inside a
// catch block.
void record_current_exception() noexcept;

}  // namespace chordova::base
