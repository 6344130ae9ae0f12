/*
 * Log records are filtered by level, formatted into one line and appended to a size-limited file.
 * One shared facade holds the open file and the home folder text; its mutex serialises writers as
 * well as starting and stopping. Before a line would pass the limit, the file is renamed with a
 * UTC stamp, the oldest renamed files are deleted and a new file is opened. Failures to write or
 * rename are dropped, so a caller of the log does not see them.
 */
#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "base/anonymize.h"
#include "base/log_file.h"
#include "base/text.h"
#include "base/time.h"

namespace chordova::base {
namespace {

constexpr std::string_view kBaseName = "Chordova";
constexpr std::string_view kRotatedPrefix = "Chordova_";
constexpr std::string_view kLogSuffix = ".log";
constexpr std::string_view kBakSuffix = ".bak";

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN ";
    case LogLevel::Info: return "INFO ";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "INFO ";
}

// The mutex guards both fields and is held for the whole of a write, since LogFile does no locking
// of its own. A null file means records are dropped.
struct Facade {
  std::mutex mutex;
  std::unique_ptr<LogFile> file;
  std::optional<std::string> home;
};

Facade& facade() {
  static Facade* f = new Facade;  // outlives every thread that may still log at exit
  return *f;
}

// A renamed log's name split into its stamp and how many ".bak" were added.
struct RotatedName {
  std::string stamp;
  int baks = 0;
  std::filesystem::path path;
};

// Works from the end inwards: "Chordova_2025-01-01_00-00-02.log.bak.bak" loses two ".bak" and then
// ".log", giving the stamp "2025-01-01_00-00-02" and baks = 2. Whatever stands between prefix and
// suffix is taken as the stamp.
std::optional<RotatedName> parse_rotated(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.rfind(kRotatedPrefix, 0) != 0) return std::nullopt;
  int baks = 0;
  std::string_view rest(name);
  while (rest.size() >= kBakSuffix.size() && rest.ends_with(kBakSuffix)) {
    rest.remove_suffix(kBakSuffix.size());
    ++baks;
  }
  if (!rest.ends_with(kLogSuffix) || rest.size() < kRotatedPrefix.size() + kLogSuffix.size())
    return std::nullopt;
  rest.remove_suffix(kLogSuffix.size());
  rest.remove_prefix(kRotatedPrefix.size());
  return RotatedName{std::string(rest), baks, path};
}

}  // namespace

std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            const std::optional<std::string>& home, std::string_view utc_time) {
  // The file stays UTF-8 whatever bytes a message carries (paths need not be).
  std::string text = is_valid_utf8(message) ? anonymize_path(message, home)
                                            : anonymize_path(decode_utf8_lossy(message), home);
  std::string line;
  line.reserve(utc_time.size() + target.size() + text.size() + 16);
  line.append(utc_time);
  line += ' ';
  line.append(level_name(level));
  line += ' ';
  line.append(target);
  line.append(": ");
  for (char c : text) {
    if (c == '\n') {
      // One byte becomes five here, so the line may outgrow the reserved size; the string then
      // simply grows.
      line.append(" \xE2\x86\xB5 ");
    } else {
      line += c;
    }
  }
  return line;
}

std::string rotated_log_name(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0. Fixed-width fields, largest unit first, make text
  // order equal time order, which trim_rotated_logs relies on when it sorts stamps.
  return fmt::format("{}{:04}-{:02}-{:02}_{:02}-{:02}-{:02}{}", kRotatedPrefix, tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, kLogSuffix);
}

void trim_rotated_logs(const std::filesystem::path& folder, std::size_t keep) {
  std::vector<RotatedName> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto r = parse_rotated(it->path())) found.push_back(std::move(*r));
  }
  if (found.size() <= keep) return;
  // Oldest first. Of one stamp the plain name is the newest, and each clash
  // moved the file aside under one ".bak" more than the last.
  auto age = [](const RotatedName& r) { return r.baks == 0 ? INT_MAX : r.baks; };
  std::sort(found.begin(), found.end(), [&](const RotatedName& a, const RotatedName& b) {
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return age(a) < age(b);
  });
  // Adding `keep` to the index avoids an unsigned subtraction. With 5 found and keep = 2, indexes
  // 0 to 2 are removed. A file that cannot be removed is passed over.
  for (std::size_t i = 0; i + keep < found.size(); ++i) std::filesystem::remove(found[i].path, ec);
}

LogFile::LogFile(std::filesystem::path folder, Clock clock, std::uint64_t max_bytes)
    : folder_(std::move(folder)), clock_(std::move(clock)), max_bytes_(max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // An error matters only when there is no folder to use afterwards.
  if (ec && !std::filesystem::is_directory(folder_)) return;
  open_current();
  if (fd_ < 0) return;
  // A file exactly at the limit is renamed here already, although write() may fill one up to that
  // size.
  if (size_ >= max_bytes_) {
    rename_current();
    open_current();
  }
  // Runs after the rename, so the file just renamed counts among those kept.
  trim_rotated_logs(folder_, kLogKeptAtStart);
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::open_current() {
  if (fd_ >= 0) ::close(fd_);
  auto path = folder_ / (std::string(kBaseName) + std::string(kLogSuffix));
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  size_ = 0;
  struct stat st{};
  // Content from an earlier run counts towards the limit, so counting goes on from the file's real
  // size.
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

// Leaves no file open; both callers follow it with open_current().
void LogFile::rename_current() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Without this, open_current() would close the same number again, and by then it could belong
    // to another file.
    fd_ = -1;
  }
  auto current = folder_ / (std::string(kBaseName) + std::string(kLogSuffix));
  auto target = folder_ / rotated_log_name(clock_());
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) {
    // Move the clashing file aside; never over an earlier ".bak".
    auto aside = target;
    do {
      aside += kBakSuffix;
    } while (std::filesystem::exists(aside, ec));
    std::filesystem::rename(target, aside, ec);
  }
  // If this fails, Chordova.log stays where it is, and open_current() goes on appending to it.
  std::filesystem::rename(current, target, ec);
}

void LogFile::write(std::string_view line) {
  if (fd_ < 0) return;
  // The first test lets a line longer than the limit into an empty file whole; renaming an empty
  // file would gain no room. Reaching the limit is allowed: 999,999 + 1 bytes stay, one more byte
  // causes the rename.
  if (size_ > 0 && size_ + line.size() > max_bytes_) {
    // Two older files are kept, and the rename below adds the third.
    trim_rotated_logs(folder_, kLogKeptBeforeRename);
    rename_current();
    open_current();
    if (fd_ < 0) return;
  }
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again. A short
      // write is handled below by dropping only the bytes that went out.
      if (errno == EINTR) continue;
      return;
    }
    size_ += static_cast<std::uint64_t>(n);
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void log_record(LogLevel level, std::string_view target, std::string_view message) noexcept {
  if (!log_level_enabled(level)) return;
  try {
    Facade& f = facade();
    std::lock_guard<std::mutex> l(f.mutex);
    if (!f.file) return;
    // The time is taken under the lock, so lines stand in the file in the order their times were
    // read.
    std::string line = format_log_line(level, target, message, f.home, utc_timestamp());
    line += '\n';
    f.file->write(line);
  } catch (...) {
  }
}

void start_file_log(const std::optional<std::filesystem::path>& folder,
                    const std::optional<std::string>& home) {
  Facade& f = facade();
  std::unique_ptr<LogFile> file;
  if (folder) {
    file = std::make_unique<LogFile>(*folder);
    // Dropping an unopened file here leaves the pointer null, so log_record returns before
    // formatting anything.
    if (!file->is_open()) file.reset();
  }
  std::lock_guard<std::mutex> l(f.mutex);
  // Replaces any earlier file even when the new one is null: starting with an unusable folder
  // silences a running log.
  f.file = std::move(file);
  f.home = home;
}

void stop_file_log() {
  Facade& f = facade();
  std::lock_guard<std::mutex> l(f.mutex);
  f.file.reset();
}

}  // namespace chordova::base
