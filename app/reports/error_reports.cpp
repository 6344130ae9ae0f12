/*
 * Keeps error reports as files in a folder and sends them while consent lasts. An interface error
 * enters through take_interface_error, a pending panic or crash through run_error_report_task;
 * both lead to record_error_report, which cleans the texts, writes one file, prunes the folder and
 * sends what waits. File names start with the time in milliseconds, and listing, pruning and the
 * order of sending rest on that. Consent is read again at several stages, as it can be withdrawn
 * while files are written or requests run.
 */
#include "app/reports/error_reports.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

#include <fmt/format.h>

#include "app/reports/exception_event.h"
#include "app/reports/report_text.h"
#include "app/usage/words.h"
#include "base/anonymize.h"
#include "base/file_write.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"

namespace chordova::app::reports {
namespace {

// 30 days: 30 * 86,400,000 ms.
constexpr std::uint64_t kMaxAgeMs = 2'592'000'000;
constexpr std::size_t kKept = 20;

void remove_quietly(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

// The whole text has to be digits: "12x", a sign, an empty text and a value past 64 bits give
// nullopt.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool error_consent(usage::Sharing& sharing) { return usage::sharing_snapshot(sharing).error_reports; }

std::uint64_t now_unix_ms() {
  const auto ms = base::unix_millis_now();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Needs 32 lower-case hex digits. Digit 12 becomes the version, 4. Digit 16 keeps its two low bits
// under the variant bits: f is 15, (15 & 3) | 8 is 11, so it becomes b.
std::string uuid_v4_from(std::string hex) {
  hex[12] = '4';
  const char c = hex[16];
  const int v = c <= '9' ? c - '0' : c - 'a' + 10;
  hex[16] = "0123456789abcdef"[(v & 3) | 8];
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

// Drawn once, on first use, and kept for the process, so fingerprints can be compared within one
// run but not between runs.
std::uint64_t run_key() {
  static const std::uint64_t key = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return key;
}

// FNV-1a over the key's bytes and the text.
void mix(std::uint64_t& h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
}

}  // namespace

// 1714551072 gives 2024-05-01T08:11:12Z.
std::string utc_seconds_text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Dots and path separators are dropped too, so the id can add neither a folder nor a second ending
// to the file name.
std::string file_safe_id(std::string_view uuid) {
  std::string out;
  for (char c : uuid)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') out += c;
  return out;
}

// Sorted by name, which is oldest first because record_error_report pads the time with zeros;
// unpadded, 1000 would sort before 999. A missing folder gives an empty list, and an error on the
// way ends the list with what was found so far.
std::vector<std::filesystem::path> list_waiting_reports(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  return out;
}

void prune_waiting_reports(const std::filesystem::path& folder, std::uint64_t now_ms) {
  std::vector<std::filesystem::path> survivors;
  for (const auto& path : list_waiting_reports(folder)) {
    const std::string name = path.filename().string();
    const std::size_t dash = name.find('-');
    std::optional<std::uint64_t> time;
    if (base::is_valid_utf8(name)) time = read_u64(std::string_view(name).substr(0, dash));
    // A name without a number before its first hyphen has no known age, so the file goes. A time
    // in the future is kept: testing now_ms > *time first stops the unsigned subtraction from
    // wrapping to a huge age.
    if (!time || (now_ms > *time && now_ms - *time > kMaxAgeMs)) {
      remove_quietly(path);
      continue;
    }
    survivors.push_back(path);
  }
  // Survivors are oldest first, so of 23 the indexes 0 to 2 go. The size is tested first because
  // size - kKept would wrap below 20.
  for (std::size_t i = 0; survivors.size() > kKept && i < survivors.size() - kKept; ++i) remove_quietly(survivors[i]);
}

// Sends the waiting files one by one, oldest first, and removes a file once it is settled: sent,
// refused, or not readable as a report. A failed request ends the round and leaves its file and
// the later ones for another call.
void send_error_reports(ErrorReports& reports, usage::Sharing& sharing, const usage::UsageContext& context) {
  if (!reports.folder || !reports.target.configured()) return;
  if (!error_consent(sharing)) return;
  std::uint64_t sent = 0;
  {
    // One sender at a time, or two calls could send the same file twice. The wait can last as long
    // as another round of requests, so consent and id are read afresh below.
    std::lock_guard send_lock(reports.send_lock);
    const std::uint64_t now_ms = now_unix_ms();
    const std::string api_key =
        reports.target.debug_folder ? usage::key_placeholder("phc_") : reports.target.key;
    const usage::Answer answer = usage::sharing_snapshot(sharing);
    if (answer.id && answer.error_reports) {
      const std::string distinct_id = *answer.id;
      prune_waiting_reports(*reports.folder, now_ms);
      for (const auto& path : list_waiting_reports(*reports.folder)) {
        const usage::Answer now = usage::sharing_snapshot(sharing);
        if (!now.id || !now.error_reports || *now.id != distinct_id) break;
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) continue;
        auto report = parse_error_report(text);
        // The text would fail the same way next time, so the file goes. A file that could not be
        // opened or read above stays.
        if (!report) {
          remove_quietly(path);
          continue;
        }
        const base::Json event = build_exception_event(*report, distinct_id, api_key, context);
        const usage::RequestOutcome outcome =
            usage::posthog_request(event, reports.target, "/i/v0/e/", "error-reports-debug");
        if (outcome.kind == usage::RequestOutcome::Kind::Failed) break;
        if (outcome.kind == usage::RequestOutcome::Kind::Sent) {
          ++sent;
        } else {
          base::log_warn("chordova_lib::error_report::sender",
                         "an error report was refused ({}) and is not sent again", outcome.status);
        }
        remove_quietly(path);
      }
    }
  }
  if (sent > 0) base::log_info("chordova_lib::error_report", "error reports sent: {}", sent);
}

// Keeps the first 50 frames and bounds their texts. A chunk id has to be 1 to 64 hex digits or
// hyphens; otherwise it is dropped while its frame stays.
InterfaceError cut_interface_error(InterfaceError error) {
  error.name = truncate_with_ellipsis(error.name, 200);
  error.message = truncate_with_ellipsis(error.message, 2000);
  if (error.frames.size() > 50) error.frames.resize(50);
  for (JsFrame& frame : error.frames) {
    frame.function = truncate_with_ellipsis(frame.function, 200);
    frame.file = truncate_with_ellipsis(frame.file, 500);
    if (frame.chunk_id) {
      const std::string& id = *frame.chunk_id;
      const bool ok = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
      });
      if (!ok) frame.chunk_id.reset();
    }
  }
  return error;
}

// Of the frames just the first counts, so errors with the same name, message and first frame match
// whatever frames follow.
std::uint64_t failure_fingerprint(const InterfaceError& error) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const std::uint64_t key = run_key();
  mix(h, std::string_view(reinterpret_cast<const char*>(&key), sizeof key));
  // The byte 0xFF does not occur in UTF-8, so it can mark the end of a text. Without it "ab" then
  // "c" would hash like "a" then "bc".
  const std::string_view sep("\xFF", 1);
  auto text = [&](std::string_view t) {
    mix(h, t);
    mix(h, sep);
  };
  text("interface");
  text(error.name);
  text(error.message);
  if (!error.frames.empty()) {
    const JsFrame& f = error.frames.front();
    text(f.function);
    text(f.file);
    text(f.line ? fmt::format("L{}", *f.line) : std::string("-"));
    text(f.column ? fmt::format("C{}", *f.column) : std::string("-"));
  }
  return h;
}

// When given, at is the time written into the report; otherwise now_ms serves for it. The file
// name and the pruning use now_ms in both cases.
void record_error_report(const RecordSources& sources, const std::string& version, const std::string& language,
                         const std::optional<std::string>& at, Failure failure, std::uint64_t now_ms) {
  const auto& home = sources.home;
  const auto& words = sources.words;
  auto clean = [&](const std::string& text) { return usage::redact_words(base::anonymize_path(text, home), words); };

  ErrorReport report;
  report.version = version;
  const MachineText& machine = sources.reports.machine;
  report.app.os = machine.os_name;
  report.app.macos = machine.os_version;
  report.app.model = machine.model;
  report.app.chip = machine.processor;
  report.app.memory = machine.memory;
  std::string audio;
  try {
    // If the lock is poisoned the name stays empty and the report goes on without it.
    audio = *sources.reports.audio_output.lock();
  } catch (const base::PoisonedLock&) {
  }
  report.app.audio = clean(audio);
  report.app.language = language;
  report.app.build = "release";
  report.app.timezone = usage::system_time_zone();
  if (sources.reports.log_folder)
    for (const std::string& line : collect_log_files(*sources.reports.log_folder, 100))
      report.log.push_back(clean_report_text(line, home, words, 2000));

  const auto hex = random_id_hex();
  if (!hex) return;
  report.uuid = uuid_v4_from(*hex);
  report.at = at ? *at : utc_seconds_text(static_cast<std::int64_t>(now_ms / 1000));

  if (auto* e = std::get_if<InterfaceError>(&failure)) {
    e->name = clean(e->name);
    e->message = clean(e->message);
    for (JsFrame& f : e->frames) {
      f.function = clean(f.function);
      f.file = clean(f.file);
    }
  } else if (auto* p = std::get_if<PanicFailure>(&failure)) {
    // Cleaned before the cut, so a word on the border is still whole when it is matched.
    p->message = truncate_with_ellipsis(clean(p->message), 2000);
    p->location = clean(p->location);
    p->thread = clean(p->thread);
    if (p->stack) clean_frame_symbols(*p->stack, home, words);
  } else {
    auto& c = std::get<CrashFailure>(failure);
    c.detail = clean(c.detail);
    c.termination = clean(c.termination);
    c.thread = clean(c.thread);
    clean_frame_symbols(c.stack, home, words);
  }
  report.failure = std::move(failure);

  ErrorReports& store = sources.store;
  if (!store.folder) return;
  if (!error_consent(sources.sharing)) return;
  std::error_code ec;
  std::filesystem::create_directories(*store.folder, ec);
  // The time is padded to 13 digits: 5000 becomes 0000000005000, which keeps name order equal to
  // time order.
  if (!ec)
    ec = base::write_file_whole(*store.folder / fmt::format("{:013}-{}.json", now_ms, file_safe_id(report.uuid)),
                                serialize_error_report(report));
  if (ec) {
    base::log_warn("chordova_lib::error_report", "an error report could not be kept: {}", ec.message());
    return;
  }
  prune_waiting_reports(*store.folder, now_ms);
  // Consent may have been withdrawn since the check above; then the file just written is cleared
  // along with the others that wait.
  if (error_consent(sources.sharing))
    send_error_reports(store, sources.sharing, usage::usage_context(sources.reports));
  else
    clear_waiting_error_reports(store);
}

// Consent, target and folder are tested before the fingerprint is stored, so an error turned away
// there is not marked as seen and can still be recorded later. The cut comes first, so messages
// that differ only past it count as one.
void take_interface_error(const RecordSources& sources, InterfaceError error, std::uint64_t now_ms) {
  error = cut_interface_error(std::move(error));
  ErrorReports& store = sources.store;
  if (!error_consent(sources.sharing) || !store.target.configured() || !store.folder) return;
  try {
    if (!store.seen_fingerprints.lock()->insert(failure_fingerprint(error)).second) return;
  } catch (const base::PoisonedLock&) {
    return;
  }
  std::string language = "unknown";
  try {
    if (auto known = *sources.reports.language.lock()) language = *known;
  } catch (const base::PoisonedLock&) {
  }
  record_error_report(sources, sources.reports.version, language, std::nullopt, Failure(std::move(error)), now_ms);
}

// A panic goes before a crash: when both are pending, one report is made from the panic, with the
// crash's stack if that has frames. With a pending failure the sending is left to
// record_error_report; without one, the waiting files are sent from here.
void run_error_report_task(const RecordSources& sources, std::optional<PendingRecord> pending,
                           const std::optional<std::string>& previous_language, std::uint64_t now_ms) {
  if (!error_consent(sources.sharing)) {
    clear_waiting_error_reports(sources.store);
    return;
  }
  if (pending && (pending->panic || pending->crash)) {
    const std::string language = previous_language.value_or("unknown");
    if (pending->panic) {
      const base::PanicRecord& record = *pending->panic;
      PanicFailure panic{record.message, record.location, record.thread, std::nullopt};
      if (pending->crash && !pending->crash->stack.frames.empty()) panic.stack = pending->crash->stack;
      record_error_report(sources, record.version, language,
                          record.time.empty() ? std::nullopt : std::optional<std::string>(record.time),
                          Failure(std::move(panic)), now_ms);
    } else {
      const SystemCrash& crash = *pending->crash;
      CrashFailure failure{crash.exception_type, crash.detail, crash.termination, crash.thread, crash.stack};
      std::optional<std::string> at;
      // A time that does not parse leaves at empty, and the report takes its time from now_ms.
      if (auto seconds = parse_report_time(crash.time)) at = utc_seconds_text(*seconds);
      record_error_report(sources, crash.version, language, at, Failure(std::move(failure)), now_ms);
    }
    return;
  }
  send_error_reports(sources.store, sources.sharing, usage::usage_context(sources.reports));
}

}  // namespace chordova::app::reports
