// Panics: fatal errors raised by the program's own checks. The hook writes
// panic.json in the log folder (only when none is there) and then runs the
// previous hook. A panic ends the thread or task that raised it.
#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace chordova::base {

// Thrown by panic(); thread and task boundaries catch it (and any other
// exception) and record it through record_panic.
struct Panic : std::runtime_error {
  Panic(std::string message, std::source_location where)
      : std::runtime_error(std::move(message)), location(where) {}
  std::source_location location;
  bool recorded = false;  // set by panic(), so boundaries do not record it again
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

// As record_current_exception, naming the boundary as the place of exceptions
// that carry none of their own.
void record_current_exception_at(const std::source_location& boundary) noexcept;

// The content of panic.json.
struct PanicRecord {
  std::string time;
  std::string version;
  std::string thread;
  std::string message;
  std::string location;
};

// The compact JSON text of a record, members in the order above.
std::string panic_record_json(const PanicRecord& record);

// Parses panic.json's text; errors name the record ("missing field `time`").
Expected<PanicRecord, std::string> parse_panic_record(std::string_view text);

// The previous run's record at start-up: reads <log_folder>/panic.json, removes
// it and logs what it found. A file that is not UTF-8 is removed as well, so it
// cannot block every later record.
std::optional<PanicRecord> take_previous_panic(const std::filesystem::path& log_folder);

}  // namespace chordova::base
