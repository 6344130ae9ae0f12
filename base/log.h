// The logging facade: every module logs through it under a target of its own
// ("chordova_lib::library", "chordova_lib::audio", ...). Records of level Info
// and above go to the log file once the log is set up; before that, and when
// the log has no file, they are dropped. Logging never fails for the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace chordova::base {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

// One record; thread-safe, never throws.
void log_record(LogLevel level, std::string_view target, std::string_view message) noexcept;

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
// Only Error, Warn and Info are written; the others are not even formatted.
constexpr bool log_level_enabled(LogLevel level) { return level <= LogLevel::Info; }

template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_level_enabled(LogLevel::Debug)) return;
  log_record(LogLevel::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

// One line of the log file, without the final line feed: UTC time, level padded
// to five, target, ": ", message with the home folder anonymised and each line
// feed written " ↵ ".
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            const std::optional<std::string>& home, std::string_view utc_time);

// Points the log at `Chordova.log` in `folder` (creating the folder), rotating
// as the log's rules say. Without a usable folder the log stays silent.
void start_file_log(const std::optional<std::filesystem::path>& folder,
                    const std::optional<std::string>& home);

// Writes nothing further; for tests that start the log again in another folder.
void stop_file_log();

}  // namespace chordova::base
