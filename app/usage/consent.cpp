/*
 * Carries a change of consent through memory, disk and waiting data. sharing_answer merges the
 * given switches into the stored answer, writes the file and updates memory under one lock. After
 * that it clears what was turned off, updates the record of the last start and starts the
 * session's events if usage was switched on. A file that cannot be written does not stop the
 * change: the new answer still holds for this run.
 */
#include "app/usage/consent.h"

#include <sys/random.h>

#include <cerrno>

#include "app/reports/last_start.h"
#include "app/reports/reports.h"
#include "base/file_write.h"
#include "base/log.h"

namespace chordova::app::usage {
namespace {

constexpr std::string_view kTarget = "chordova_lib::sharing";

// Kept errors on and usage off against now errors off and usage on gives true, because one switch
// is enough. A kept off where now is on does not count.
bool says_on_where_off(const Answer& kept, const Answer& now) {
  return (kept.error_reports && !now.error_reports) || (kept.usage_statistics && !now.usage_statistics);
}

void store_answer(const Sharing& sharing, const Answer& answer) {
  if (!sharing.answer_file) {
    base::log_warn(kTarget, "the answer about what may be sent could not be kept: no config folder");
    return;
  }
  const std::filesystem::path& file = *sharing.answer_file;
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  // Tried only when the folder is there; either failure ends up in the same warning.
  if (!error) error = base::write_file_whole(file, sharing_file_text(answer));
  if (!error) return;
  base::log_warn(kTarget, "the answer about what may be sent could not be kept: {}", error.message());
  // The old file survived the failed write. If it still grants something now refused, the next
  // start would take it as consent, so it is removed. An old file that grants no more than the new
  // answer may stay.
  if (!says_on_where_off(read_sharing_answer(file), answer)) return;
  std::error_code removed;
  std::filesystem::remove(file, removed);
  if (removed && says_on_where_off(read_sharing_answer(file), answer))
    base::log_error(kTarget, "a switch is off for this run, but the kept answer still says on");
}

}  // namespace

std::string sharing_file_text(const Answer& answer) {
  base::Json j = base::Json::object();
  j["asked"] = answer.asked;
  j["errorReports"] = answer.error_reports;
  j["usageStatistics"] = answer.usage_statistics;
  j["id"] = answer.id ? base::Json(*answer.id) : base::Json(nullptr);
  return j.dump();
}

// The id is left out, so the interface does not get to see it.
base::Json serialize_sharing_state(const Answer& answer) {
  base::Json j = base::Json::object();
  j["available"] = true;
  j["asked"] = answer.asked;
  j["errorReports"] = answer.error_reports;
  j["usageStatistics"] = answer.usage_statistics;
  return j;
}

std::string new_consent_id() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // The call may return fewer bytes than asked for, so the loop goes on from where it stopped. A
    // signal only means trying again; other errors give up with an empty id.
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t b : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

void clear_waiting_usage_events(Usage& usage) {
  if (auto queue = usage.queue()) {
    QueueMessage clear;
    clear.kind = QueueMessage::Kind::Clear;
    // A send that fails falls through to removing the folder directly.
    if (queue->send(std::move(clear))) return;
  }
  if (!usage.folder) return;
  std::error_code error;
  std::filesystem::remove_all(*usage.folder, error);
  if (error && error != std::errc::no_such_file_or_directory)
    base::log_warn("chordova_lib::usage", "the waiting usage events could not be removed: {}", error.message());
}

base::Json sharing_answer(ConsentContext& c, std::optional<bool> error_reports, std::optional<bool> usage_statistics) {
  // Turning usage statistics on starts a fresh session.
  if (usage_statistics == true && !sharing_snapshot(c.sharing).usage_statistics) restart_usage_session(c.usage);
  // Taken before the answer changes, to tell a real switch to on from a repeated one.
  const bool usage_before = sharing_snapshot(c.sharing).usage_statistics;
  const std::string drawn = new_consent_id();
  // The lock is held across the write, so answers never interleave.
  Answer next;
  try {
    auto stored = c.sharing.answer.lock();
    next.error_reports = error_reports.value_or(stored->error_reports);
    next.usage_statistics = usage_statistics.value_or(stored->usage_statistics);
    next.asked = true;
    // A stored id is kept while either switch is on. With both off the id stays unset, so agreeing
    // again later gets a newly drawn one.
    if (next.error_reports || next.usage_statistics) next.id = stored->id ? *stored->id : drawn;
    next = check_answer_id(std::move(next));
    store_answer(c.sharing, next);
    *stored = next;
  } catch (const base::PoisonedLock&) {
    // The stored answer cannot be relied on after a poisoned lock, so the waiting data goes and
    // the default answer is returned, with nothing written.
    reports::clear_waiting_error_reports(c.error_reports);
    clear_waiting_usage_events(c.usage);
    return serialize_sharing_state(Answer{});
  }
  // What the player turned off leaves nothing waiting.
  if (!next.error_reports) reports::clear_waiting_error_reports(c.error_reports);
  bool switched_on = false;
  if (!next.usage_statistics) clear_waiting_usage_events(c.usage);
  else switched_on = !usage_before;
  // The new answer is logged, marked on the last start, and a switch to on starts the session's events.
  base::log_info(kTarget, "error reports {}, usage statistics {}", next.error_reports ? "on" : "off",
                 next.usage_statistics ? "on" : "off");
  if (c.config_folder) reports::set_last_start_consent(*c.config_folder, next.usage_statistics, c.version);
  // Runs last: the lock ended with the try block and the stored answer already says on.
  if (switched_on && c.start_session_events) c.start_session_events();
  return serialize_sharing_state(next);
}

}  // namespace chordova::app::usage
