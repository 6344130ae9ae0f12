/*
 * Decides at start-up which release notes the user still has to see, by comparing the version last
 * shown with the running one. The seen file gives one of three outcomes: missing, unreadable or a
 * version. A missing file is judged by the update checker's marker, an unreadable one starts anew,
 * and a version is compared. The result is a WhatsNew holding the seen file's path, the running
 * version and what is owed.
 */
#include "app/release_notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/strict_json.h"
#include "base/text.h"

namespace chordova::app {
namespace {

constexpr const char* kTarget = "chordova_lib::whats_new";

// Kept apart from Unreadable because an absent file may still mean that all notes are owed, while
// a damaged one owes nothing.
struct Missing {};
struct Unreadable {
  std::string error;
};
using SeenOutcome = std::variant<Missing, Unreadable, updates::SemVer>;

// Every failure other than an absent file comes back as Unreadable with its reason, from a failed
// read to text that is not a version.
SeenOutcome read_seen(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Missing{};
    return Unreadable{std::strerror(errno)};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has lost nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The code is saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Unreadable{std::strerror(error)};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!base::is_valid_utf8(text)) return Unreadable{"stream did not contain valid UTF-8"};
  auto doc = base::parse_strict_json(text);
  if (!doc) return Unreadable{doc.error()};
  auto reader = base::RecordReader::open(*doc, "struct Seen", {{"version"}});
  if (!reader) return Unreadable{reader.error()};
  auto version = reader->read("version", base::json_string);
  if (!version) return Unreadable{version.error()};
  auto parsed = updates::parse_semver(*version);
  if (!parsed) return Unreadable{parsed.error()};
  return *parsed;
}

}  // namespace

std::shared_ptr<updates::WhatsNew> settle_release_notes(const std::optional<std::filesystem::path>& data_folder,
                                                        const std::string& running_version) {
  // The build's own version always parses; a broken one owes nothing.
  auto parsed_running = updates::parse_semver(running_version);
  updates::SemVer running = parsed_running ? *parsed_running : updates::SemVer{};
  // With nowhere to remember a version, owing notes would show them again at each start.
  if (!data_folder) {
    base::log_warn(kTarget, "What's New: no config folder to remember the version in");
    return std::make_shared<updates::WhatsNew>(std::nullopt, running, updates::NothingOwed{});
  }
  const std::filesystem::path seen_file = *data_folder / "whats-new-seen.json";
  SeenOutcome seen = read_seen(seen_file);
  updates::NotesOwed owed = updates::NothingOwed{};
  auto record = [&](updates::NotesOwed o) { return std::make_shared<updates::WhatsNew>(seen_file, running, o); };
  if (auto* unreadable = std::get_if<Unreadable>(&seen)) {
    base::log_warn(kTarget, "What's New: the last version shown can't be read, starting anew: {}", unreadable->error);
    auto whats_new = record(owed);
    // Writing the running version now gives the next start a readable file to compare with.
    updates::remember_seen_version(*whats_new);
    return whats_new;
  }
  if (std::holds_alternative<Missing>(seen)) {
    struct stat st{};
    // The marker tells an update from a fresh installation: without it no earlier run has checked
    // for updates, so there is nothing to catch up on.
    if (::stat((*data_folder / "update-checked.json").c_str(), &st) != 0) {
      // A fresh installation.
      auto whats_new = record(owed);
      updates::remember_seen_version(*whats_new);
      return whats_new;
    }
    // The seen file is not written on this path, so the notes remain owed at the next start unless
    // something records them as seen.
    return record(updates::OwedFromStart{});
  }
  const updates::SemVer& last = std::get<updates::SemVer>(seen);
  // With 1.4.0 seen and 1.5.2 running, the notes after 1.4.0 are owed. An equal or newer seen
  // version, as after a downgrade, owes nothing and leaves the file as it is.
  if (last < running) owed = updates::OwedAfter{last};
  return record(owed);
}

}  // namespace chordova::app
