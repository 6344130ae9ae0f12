// The log's file: Chordova.log in the log folder, renamed with a UTC stamp
// before it would pass its size limit, with a few renamed files kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace chordova::base {

inline constexpr std::uint64_t kLogMaxBytes = 1'000'000;
inline constexpr std::size_t kLogKeptAtStart = 3;
inline constexpr std::size_t kLogKeptBeforeRename = 2;

class LogFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens (creating) Chordova.log in `folder`, renaming it first when it is
  // already at the limit. Check is_open(): a folder that cannot be made or a
  // file that cannot be opened leaves the log without a file.
  explicit LogFile(std::filesystem::path folder, Clock clock = std::chrono::system_clock::now,
                   std::uint64_t max_bytes = kLogMaxBytes);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Writes one whole line (the caller adds the line feed); failures are dropped.
  // Not thread-safe: the facade serialises callers.
  void write(std::string_view line);

 private:
  void open_current();
  void rename_current();

  std::filesystem::path folder_;
  Clock clock_;
  std::uint64_t max_bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// "Chordova_2025-03-09_17-04-51.log"
std::string rotated_log_name(std::chrono::system_clock::time_point t);

// Deletes the oldest renamed logs (".bak" ones included) until `keep` remain.
void trim_rotated_logs(const std::filesystem::path& folder, std::size_t keep);

}  // namespace chordova::base
