/*
 * Turns a send request into a problem report and either renders it as text or hands it to a
 * delivery function. build_problem_report gathers the parts and takes out personal words, which
 * come from the computer description, so that has to run first. limit_report then trims and cuts
 * the result; cutting earlier could leave half a word that redaction no longer recognises.
 * report_preview and report_send share both steps, so the preview shows what a send would build,
 * and only report_send reads the attachment and clears the pending crash.
 */
#include "app/reports/problem_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "app/reports/report_text.h"
#include "app/usage/words.h"
#include "base/anonymize.h"
#include "base/log.h"
#include "base/text.h"

namespace chordova::app::reports {
namespace {

using base::Json;
using base::FieldReads;
using base::read_into;

constexpr std::string_view kTarget = "chordova_lib::report";

// Objects rebuilt so that a key given twice keeps its last value in its
// first place, as a map of any values reads.
Json plain_value(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    // Assigning to a key that is already there replaces its value but not its place: a:1, b:2, a:3
    // becomes a:3, b:2.
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = plain_value(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(plain_value(element));
    return out;
  }
  return value;
}

base::Expected<Json, std::string> read_any(const Json& value) { return plain_value(value); }

// Only the outermost value has to be an object; the values inside may be of any type.
base::Expected<Json, std::string> read_map(const Json& value) {
  if (!value.is_object()) return base::unexpected(base::invalid_type_text(value, "a map"));
  return plain_value(value);
}

base::Expected<OpenThing, std::string> read_open(const Json& value) {
  return base::read_record<OpenThing>(value, "struct Open", {{"kind"}, {"name"}, {"settings"}}, {},
                                      [](OpenThing& o) -> FieldReads {
                                        return {{"kind", read_into(base::json_string, o.kind)},
                                                {"name", read_into(base::json_string, o.name)},
                                                {"settings", read_into(read_any, o.settings)}};
                                      });
}

base::Expected<FileOf, std::string> read_file_of(const Json& value) {
  return base::read_record<FileOf>(value, "internally tagged enum FileOf", {{"kind"}, {"id"}}, {},
                                   [](FileOf& f) -> FieldReads {
                                     // A field reader returns nothing on success and the error
                                     // text on failure, the opposite of what Expected suggests at
                                     // first sight.
                                     return {{"kind", [&f](const Json& v) -> std::optional<std::string> {
                                                auto kind = base::json_choice(v, {"tab", "exercise"});
                                                if (!kind) return kind.error();
                                                f.kind = *kind;
                                                return std::nullopt;
                                              }},
                                             {"id", read_into(base::json_string, f.id)}};
                                   });
}

// Null leaves `out` empty, the same as a missing key. The reader is captured by value because the
// returned function outlives this call; `out` is captured by reference and must live until the
// record has been read.
template <class T, class Reader>
base::RecordReader::FieldRead optional_into(Reader reader, std::optional<T>& out) {
  return [reader, &out](const Json& v) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    auto r = reader(v);
    if (!r) return r.error();
    out = std::move(*r);
    return std::nullopt;
  };
}

// Decodes valid UTF-8 one scalar value at a time.
template <class Each>
void for_each_scalar(std::string_view text, Each each) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length. For the bytes E2 82 AC it is 3, and the payload bits 2, 02
    // and 2C (hex) combine to U+20AC.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    // A sequence cut off at the end of the text is shortened to the bytes that are left, so the
    // loop below never reads past them.
    if (i + len > text.size()) len = text.size() - i;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    each(c, text.substr(i, len));
    i += len;
  }
}

// Invalid UTF-8 is replaced, as dump would throw on it by default. limit_report measures sizes
// with this same form.
std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A missing file and invalid JSON look the same to the caller, which then leaves that entry out of
// the report.
std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = base::parse_strict_json(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// For a missing file this gives "No such file or directory (os error 2)".
std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

ReportError unreadable(std::string_view why) {
  return refused(fmt::format("The attached file could not be read: {}", why));
}

}  // namespace

// `open` and `file` may be missing or null; the other six keys are required.
base::Expected<SendRequest, std::string> read_send_request(const Json& value) {
  return base::read_record<SendRequest>(
      value, "struct SendRequest",
      {{"description"}, {"email"}, {"language"}, {"route"}, {"storage"}, {"open", false}, {"file", false}, {"crash"}},
      {}, [](SendRequest& r) -> FieldReads {
        return {{"description", read_into(base::json_string, r.description)},
                {"email", read_into(base::json_string, r.email)},
                {"language", read_into(base::json_string, r.language)},
                {"route", read_into(base::json_string, r.route)},
                {"storage", read_into(read_map, r.storage)},
                {"open", optional_into(read_open, r.open)},
                {"file", optional_into(read_file_of, r.file)},
                {"crash", read_into(base::json_bool, r.crash)}};
      });
}

// Options without a value are left out, not written as null. `file` is still unset when
// report_send calls deliver, which receives the report as mutable.
Json report_value(const ProblemReport& report) {
  Json j = Json::object();
  j["installation"] = report.installation;
  j["description"] = report.description;
  if (report.email) j["email"] = *report.email;
  const ReportApp& a = report.app;
  j["app"] = {{"version", a.version}, {"os", a.os},         {"macos", a.macos},   {"model", a.model},
              {"chip", a.chip},       {"memory", a.memory}, {"audio", a.audio},   {"language", a.language}};
  j["log"] = report.log;
  j["settings"] = report.settings;
  if (report.open) j["open"] = {{"kind", report.open->kind}, {"name", report.open->name}, {"settings", report.open->settings}};
  j["device"] = report.device;
  if (report.crash) j["crash"] = *report.crash;
  if (report.file) j["file"] = {{"key", report.file->key}, {"name", report.file->name}, {"bytes", report.file->bytes}};
  return j;
}

std::string report_json(const ProblemReport& report) { return dump_compact(report_value(report)); }

std::string render_report_text(const ProblemReport& report) {
  return report_value(report).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string clean_field(std::string_view text, std::size_t limit) {
  std::string spaced;
  spaced.reserve(text.size());
  for_each_scalar(text, [&](char32_t c, std::string_view bytes) {
    // Works on scalar values, not bytes: U+0085 is two bytes in UTF-8 but becomes one space. Tabs
    // and line ends fall under this rule too.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) spaced += ' ';
    else spaced += bytes;
  });
  return cut_utf16(spaced, limit);
}

void limit_report(ProblemReport& report) {
  // Trimming comes before the cut, so surrounding white space does not use up the character limit.
  report.description = usage::truncate_chars(base::trim_white_space(report.description), kDescriptionChars);
  if (report.open) {
    report.open->kind = clean_field(report.open->kind, kOpenKindUnits);
    report.open->name = clean_field(report.open->name, kOpenNameUnits);
  }
  // Lines are shortened before the size is measured, so that no more of them are dropped than
  // needed.
  for (std::string& line : report.log) line = truncate_with_ellipsis(line, kReportLogLineChars);
  const std::size_t size = report_json(report).size();
  if (size <= kReportSizeTarget) return;
  // At 261,200 bytes the excess is 80. If the two oldest lines cost 50 and 30, the first leaves an
  // excess of 30, the second covers it, and the report ends at exactly 261,120. Only log lines are
  // dropped, so a report that is large for other reasons can stay above the target with an empty
  // log.
  std::size_t excess = size - kReportSizeTarget;
  std::size_t drop = 0;
  while (drop < report.log.size()) {
    // The cost is the line as it appears in the JSON, with quotes and escapes, plus one byte for
    // the comma.
    const std::size_t cost = dump_compact(Json(report.log[drop])).size() + 1;
    ++drop;
    if (cost >= excess) break;
    excess -= cost;
  }
  report.log.erase(report.log.begin(), report.log.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Rebuilds the value recursively; numbers, booleans and null pass through unchanged. If two keys
// become equal through redaction, the later value replaces the earlier one in its place.
Json redact_value(const Json& value, const std::vector<std::string>& words) {
  if (value.is_string()) return usage::redact_words(value.get_ref<const std::string&>(), words);
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(redact_value(element, words));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[usage::redact_words(it.key(), words)] = redact_value(it.value(), words);
    return out;
  }
  return value;
}

Json strip_ids(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(strip_ids(element));
    return out;
  }
  if (!value.is_object()) return value;
  // Holds pointers into `value`, which outlives this list, so members are not copied before the
  // recursion.
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != "id") continue;
    // The last member moves into the gap: id, a, b becomes b, a. If `id` is itself the last
    // member, it is simply removed.
    members[i] = members.back();
    members.pop_back();
    break;
  }
  Json out = Json::object();
  for (const auto& [key, member] : members) out[key] = strip_ids(*member);
  return out;
}

// Works on its own copy and returns it. Empty optionals are skipped, so a record may hold a panic,
// a crash, both or neither.
PendingRecord anonymize_crash(PendingRecord crash, const std::optional<std::string>& home) {
  auto clean = [&](std::string& text) { text = base::anonymize_path(text, home); };
  if (crash.panic) {
    clean(crash.panic->message);
    clean(crash.panic->location);
    clean(crash.panic->thread);
  }
  if (crash.crash) {
    clean(crash.crash->exception);
    clean(crash.crash->termination);
    clean(crash.crash->thread);
    for (std::string& line : crash.crash->frames) clean(line);
  }
  return crash;
}

// Also covers the crash's time and version, which anonymize_crash leaves as they are.
PendingRecord redact_crash(PendingRecord crash, const std::vector<std::string>& words) {
  auto clean = [&](std::string& text) { text = usage::redact_words(text, words); };
  if (crash.panic) {
    clean(crash.panic->message);
    clean(crash.panic->location);
    clean(crash.panic->thread);
  }
  if (crash.crash) {
    clean(crash.crash->time);
    clean(crash.crash->version);
    clean(crash.crash->exception);
    clean(crash.crash->termination);
    clean(crash.crash->thread);
    for (std::string& line : crash.crash->frames) clean(line);
  }
  return crash;
}

base::Expected<Attachment, ReportError> read_attachment(const std::filesystem::path& path, std::uint64_t limit) {
  // Without waiting: a FIFO must not hold the report up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return base::unexpected(unreadable(os_error_text(errno)));
  // Closes the descriptor on each return below. It is created only after open succeeded, so it
  // never holds -1.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info{};
  // Asks the open descriptor and not the path, so the checks apply to the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) return base::unexpected(unreadable(os_error_text(errno)));
  // Opening a directory for reading succeeds on Linux, so the error is supplied here.
  if (S_ISDIR(info.st_mode)) return base::unexpected(unreadable(os_error_text(EISDIR)));
  if (!S_ISREG(info.st_mode)) return base::unexpected(unreadable("not a regular file"));
  // Refuses a large file before any buffer is allocated; a file of exactly `limit` bytes passes.
  if (static_cast<std::uint64_t>(info.st_size) > limit) return base::unexpected(ReportError{ReportError::Kind::FileTooLarge, {}});
  Attachment attachment;
  const std::string name = path.filename().string();
  // File names can be any bytes on Linux, so the name is made valid UTF-8 here.
  attachment.name = base::decode_utf8_lossy(name);
  // The file may grow while it is read: never more than one byte past the limit.
  const std::uint64_t most = limit + 1;
  // One byte more than the file's size lets the end be found without growing the buffer: for 10
  // bytes, 11 are reserved, the first read can bring 10 and the next returns 0.
  attachment.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit) + 1));
  std::size_t got = 0;
  for (;;) {
    // A full buffer means the file grew after fstat. It is enlarged, but never beyond `limit` + 1;
    // with that many bytes read the loop stops, and the check after it refuses the file.
    if (got == attachment.bytes.size()) {
      if (got >= most) break;
      attachment.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, got * 2 + 4096)));
    }
    const ssize_t n = ::read(fd, attachment.bytes.data() + got, attachment.bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the read before any data came; it is tried again.
      if (errno == EINTR) continue;
      return base::unexpected(unreadable(os_error_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return base::unexpected(ReportError{ReportError::Kind::FileTooLarge, {}});
  // Cuts off the unused end of the buffer, so `bytes` holds exactly what was read.
  attachment.bytes.resize(got);
  return attachment;
}

base::Expected<ProblemReport, std::string> build_problem_report(const ReportSources& sources,
                                                                const SendRequest& request) {
  // Checked first, because the folder is dereferenced further down for the installation id and the
  // shell files.
  if (!sources.config_folder) return base::unexpected("No settings folder: " + sources.no_folder_text);
  ComputerFacts computer;
  try {
    computer = sources.describe();
  } catch (const std::exception& e) {
    return base::unexpected(std::string("The computer could not be described: ") + e.what());
  }
  const std::vector<std::string>& words = computer.words;
  ProblemReport report;
  const Reports& r = sources.reports;
  std::string audio;
  // A poisoned lock leaves the audio text empty instead of stopping the report.
  try {
    audio = *sources.reports.audio_output.lock();
  } catch (const base::PoisonedLock&) {
  }
  // Filled by position, so the order must match the members of ReportApp; the system version goes
  // into `macos`.
  report.app = {r.version,        r.machine.os_name, r.machine.os_version, r.machine.model, r.machine.processor,
                r.machine.memory, usage::redact_words(audio, words), request.language};
  // Without a log folder the log stays empty and a preview still works; report_send refuses that
  // case itself.
  if (r.log_folder)
    for (std::string& line : collect_log_files(*r.log_folder, kReportLogLines))
      report.log.push_back(usage::redact_words(line, words));
  auto id = installation_id(*sources.config_folder);
  if (!id) return base::unexpected("No installation id: " + id.error());
  report.installation = *id;
  report.description = request.description;
  report.email = request.email;
  Json shell = Json::object();
  // A file that is missing or does not parse is left out of `shell` without an error.
  for (const char* name : {"audio-output.json", ".window-state.json"})
    if (auto content = read_json_file(*sources.config_folder / name))
      shell[name] = redact_value(strip_ids(*content), words);
  Json settings = Json::object();
  settings["route"] = request.route;
  settings["storage"] = request.storage;
  settings["shell"] = std::move(shell);
  // Redacts the assembled object in one pass, which covers the route and the storage keys and
  // values.
  report.settings = redact_value(settings, words);
  if (request.open)
    report.open = OpenThing{request.open->kind, usage::redact_words(request.open->name, words),
                            redact_value(request.open->settings, words)};
  if (request.crash) {
    // Works on a copy, so the pending crash survives a failed send. Home paths are replaced before
    // personal words, since a redacted word inside a path could keep the home folder from being
    // recognised. With nothing pending, `crash` stays unset.
    if (auto pending = pending_crash_copy(sources.pending))
      report.crash = pending_crash_json(redact_crash(anonymize_crash(std::move(*pending), sources.home), words));
  }
  report.device = std::move(computer.description);
  return report;
}

base::Expected<std::string, ReportError> report_preview(const ReportSources& sources, const SendRequest& request) {
  auto report = build_problem_report(sources, request);
  if (!report) return base::unexpected(refused(report.error()));
  limit_report(*report);
  auto email = check_email(request.email);
  // An invalid address is left out of the preview, whereas report_send refuses it.
  report->email = email ? *email : std::nullopt;
  return render_report_text(*report);
}

base::Expected<void, ReportError> report_send(const ReportSources& sources, const SendRequest& request,
                                              const ResolveFile& resolve, const Deliver& deliver) {
  // Lives outside the lambda because the wrapped describe fills it during the build and deliver
  // needs it afterwards.
  std::vector<std::string> words;
  auto attempt = [&]() -> std::optional<ReportError> {
    if (!sources.reports.log_folder) return refused("Chordova has no log folder.");
    // The copy differs only in `describe`, which also keeps the words. The computer is thus
    // described once, and deliver gets the same words the report was redacted with.
    ReportSources counted = sources;
    counted.describe = [&] {
      ComputerFacts facts = sources.describe();
      words = facts.words;
      return facts;
    };
    auto report = build_problem_report(counted, request);
    if (!report) return refused(report.error());
    limit_report(*report);
    // Comes after limit_report has trimmed, so a description of white space alone counts as empty.
    // A crash in the report makes up for a missing description.
    if (report->description.empty() && !report->crash) return refused("The description is empty.");
    auto email = check_email(request.email);
    if (!email) return email.error();
    report->email = *email;
    std::optional<Attachment> attachment;
    // The file is read only after the cheaper checks have passed.
    if (request.file) {
      auto path = resolve(*request.file);
      if (!path) return refused("The attached file could not be found: " + path.error());
      auto read = read_attachment(*path);
      if (!read) return read.error();
      attachment = std::move(*read);
    }
    auto delivered = deliver(*report, std::move(attachment), words);
    if (!delivered) return delivered.error();
    return std::nullopt;
  };
  // Errors returned by the steps above all arrive here, so each is logged once.
  if (auto error = attempt()) {
    base::log_error(kTarget, "problem report not sent: {}", report_error_debug(*error));
    return base::unexpected(*error);
  }
  base::log_info(kTarget, "problem report sent");
  // Cleared only after delivery succeeded; a failed attempt returns earlier and leaves the crash
  // for the next one.
  if (request.crash) clear_pending_crash(sources.pending);
  return {};
}

}  // namespace chordova::app::reports
