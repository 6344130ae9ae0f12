/*
 * Turns a fatal error into one JSON record on disk and one report on standard error, and reads the
 * record back at the next start. Both panic() and the exception boundaries go through
 * record_panic, which takes the file and version from the installed hook and just prints when
 * there is none. Panic::recorded tells the boundary that catches the exception that panic() has
 * reported it already. The writer does not replace an existing file, so take_previous_panic has to
 * remove it before a later panic can leave a record.
 */
#include "base/panic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strict_json.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/time.h"

namespace chordova::base {
namespace {

constexpr const char* kNoMessage = "(no message)";
constexpr const char* kLogTarget = "chordova_lib::app_log";

struct Hook {
  std::filesystem::path file;
  std::string version;
  // Links each hook to the one before it, so that old hooks stay reachable from g_hook.
  const Hook* replaced;  // kept reachable, never freed
};

// Installed hooks are never freed: a panicking thread may still read an old one.
std::atomic<const Hook*> g_hook{nullptr};

// Best effort: when the open fails, because the file exists or its folder does not, the panic goes
// on without a record.
void write_record_file(const Hook& hook, const std::string& text) noexcept {
  // O_EXCL makes the check for an existing file and its creation one atomic step, so of two
  // threads that panic together one writes and the other gets an error.
  int fd = ::open(hook.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`. EINTR means that
  // nothing was written, and the same range is tried again.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The whole content of a regular file, or nothing when it cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> out;
  // A directory or device of this name yields nothing, while an empty regular file yields an empty
  // string, which the caller then treats as a malformed record.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        // Set at end of file alone, so a read error midway discards the part gathered so far.
        out = std::move(text);
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

void print_to_stderr(const std::string& thread, std::string_view message,
                     const std::string& location) noexcept {
  // Formatting can throw, and an exception leaving a noexcept function would end the process.
  try {
    std::string line = fmt::format("thread '{}' panicked at {}:\n{}\n", thread, location, message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
  }
}

// Source files are named from the repository root ("library/tunings.cpp"),
// not by the build machine's absolute path.
std::string_view source_name(std::string_view file) {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "base/panic.cpp";
  // With __FILE__ as "/src/app/base/panic.cpp" the root is "/src/app/", and
  // "/src/app/library/tunings.cpp" becomes "library/tunings.cpp". A relative build has an empty
  // root and leaves names as they are.
  if (self.size() >= tail.size() && self.ends_with(tail)) {
    std::string_view root = self.substr(0, self.size() - tail.size());
    if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  }
  return file;
}

std::string format_location(const std::source_location& where) {
  return fmt::format("{}:{}:{}", source_name(where.file_name()), where.line(), where.column());
}


std::terminate_handler g_previous_terminate = nullptr;

// An exception that reaches no boundary (one leaving the main thread, or
// crossing C frames) still leaves its record before the process ends.
[[noreturn]] void terminate_with_record() {
  // std::terminate can also run with no exception in flight, for example when a joinable
  // std::thread is destroyed; then no record is made here. The place of the throw is unknown by
  // now, so a foreign exception gets this line as its location.
  if (std::current_exception()) record_current_exception_at(std::source_location::current());
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void install_panic_hook(const std::filesystem::path& log_folder, std::string version) {
  static std::mutex install_mutex;
  std::lock_guard<std::mutex> l(install_mutex);
  // The hook is complete before the atomic store publishes it, so record_panic can read it without
  // the mutex.
  g_hook.store(new Hook{log_folder / "panic.json", std::move(version), g_hook.load()});
  // A second install must not save terminate_with_record as its own predecessor, or the handler
  // would call itself without end.
  if (std::get_terminate() != terminate_with_record) g_previous_terminate = std::set_terminate(terminate_with_record);
}

std::string panic_record_json(const PanicRecord& record) {
  Json j = Json::object();
  j["time"] = record.time;
  j["version"] = record.version;
  j["thread"] = record.thread;
  j["message"] = record.message;
  j["location"] = record.location;
  // Messages may carry bytes that are not UTF-8; replace rather than throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void record_panic(std::string_view message, const std::source_location& where) noexcept {
  std::string thread;
  std::string location;
  try {
    thread = current_thread_name();
    location = format_location(where);
  } catch (...) {
    return;
  }
  if (message.empty()) message = kNoMessage;
  // Loaded once, so that file and version come from the same hook even if another is installed
  // meanwhile.
  if (const Hook* hook = g_hook.load()) {
    try {
      PanicRecord record{utc_timestamp(), hook->version, thread, std::string(message), location};
      write_record_file(*hook, panic_record_json(record));
    } catch (...) {
      // Forming the text failed: no record, as for any other failure of the hook.
    }
  }
  // Outside the hook's branch: the report appears even when no record could be written.
  print_to_stderr(thread, message, location);
}

void panic(std::string message, std::source_location where) {
  // Has to come before the move below, which may leave `message` empty.
  record_panic(message, where);
  Panic p(std::move(message), where);
  p.recorded = true;
  throw p;
}

void record_current_exception_at(const std::source_location& boundary) noexcept {
  auto current = std::current_exception();
  if (!current) {
    record_panic(kNoMessage, boundary);
    return;
  }
  // Rethrowing recovers the type of the exception. Panic is a std::exception too, so its handler
  // must stand first; otherwise its own location and `recorded` flag would be lost.
  try {
    std::rethrow_exception(current);
  } catch (const Panic& p) {
    if (!p.recorded) record_panic(p.what(), p.location);
  } catch (const std::exception& e) {
    record_panic(e.what(), boundary);
  } catch (...) {
    record_panic(kNoMessage, boundary);
  }
}

void record_current_exception() noexcept {
  record_current_exception_at(std::source_location::current());
}

Expected<PanicRecord, std::string> parse_panic_record(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc) return unexpected(doc.error());
  // A missing field is refused here, before any value's type is looked at; members beyond these
  // five are ignored.
  auto reader = RecordReader::open(*doc, "struct PanicRecord",
                                   {{"time"}, {"version"}, {"thread"}, {"message"}, {"location"}});
  if (!reader) return unexpected(reader.error());
  PanicRecord record;
  std::pair<const char*, std::string*> fields[] = {{"time", &record.time},
                                                   {"version", &record.version},
                                                   {"thread", &record.thread},
                                                   {"message", &record.message},
                                                   {"location", &record.location}};
  for (auto& [key, slot] : fields) {
    auto value = reader->read(key, json_string);
    if (!value) return unexpected(value.error());
    *slot = std::move(*value);
  }
  return record;
}

std::optional<PanicRecord> take_previous_panic(const std::filesystem::path& log_folder) {
  auto file = log_folder / "panic.json";
  auto text = read_regular_file(file);
  if (!text) return std::nullopt;
  std::error_code ec;
  // Removed before the content is judged, so a malformed record cannot block later ones either.
  // The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove(file, ec);
  if (!is_valid_utf8(*text)) {
    log_warn(kLogTarget, "the record of a panic could not be read: the file is not valid UTF-8");
    return std::nullopt;
  }
  auto record = parse_panic_record(*text);
  if (!record) {
    log_warn(kLogTarget, "the record of a panic could not be read: {}", record.error());
    return std::nullopt;
  }
  log_error(kLogTarget, "the run before ended in a panic at {} (Chordova {}, thread {}): {} at {}",
            record->time, record->version, record->thread, record->message, record->location);
  return *record;
}

}  // namespace chordova::base
