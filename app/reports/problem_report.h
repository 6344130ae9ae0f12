// Problem reports: the request the interface's sheet sends, the report
// assembled from it and the machine, its limits and cleaning, the preview's
// text, the attached file and the send through the relay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reports/relay.h"
#include "app/reports/reports.h"
#include "base/expected.h"
#include "base/strict_json.h"

namespace chordova::app::reports {

inline constexpr std::size_t kDescriptionChars = 5000;
inline constexpr std::size_t kOpenKindUnits = 40;
inline constexpr std::size_t kOpenNameUnits = 200;
inline constexpr std::size_t kReportLogLines = 200;
inline constexpr std::size_t kReportLogLineChars = 2000;
inline constexpr std::size_t kReportSizeTarget = 261'120;
inline constexpr std::uint64_t kAttachmentLimit = 52'428'800;

struct OpenThing {
  std::string kind;
  std::string name;
  base::Json settings;
};

struct FileOf {
  std::string kind;  // "tab" or "exercise"
  std::string id;
};

struct SendRequest {
  std::string description;
  std::string email;
  std::string language;
  std::string route;
  base::Json storage = base::Json::object();
  std::optional<OpenThing> open;
  std::optional<FileOf> file;
  bool crash = false;
};

// The strict reader: a repeated key, a missing one, another type or another
// file kind is the refusal's text.
base::Expected<SendRequest, std::string> read_send_request(const base::Json& value);

struct ReportApp {
  std::string version, os, macos, model, chip, memory, audio, language;
};

struct ReportFile {
  std::string key;
  std::string name;
  std::uint64_t bytes = 0;
};

struct ProblemReport {
  std::string installation;
  std::string description;
  std::optional<std::string> email;
  ReportApp app;
  std::vector<std::string> log;
  base::Json settings = base::Json::object();
  std::optional<OpenThing> open;
  base::Json device;
  std::optional<base::Json> crash;
  std::optional<ReportFile> file;
};

// The report as one JSON value, members in their order.
base::Json report_value(const ProblemReport& report);
// Compact, no white space.
std::string report_json(const ProblemReport& report);
// Indented by two spaces, no final line end.
std::string render_report_text(const ProblemReport& report);

// Trims and cuts the description, cleans what is open, cuts log lines, and
// drops the oldest lines while the compact form is over 261,120 bytes.
void limit_report(ProblemReport& report);

// Control characters become spaces, then the cut to `limit` UTF-16 units.
std::string clean_field(std::string_view text, std::size_t limit);

// Every text, keys included, with the personal words taken out.
base::Json redact_value(const base::Json& value, const std::vector<std::string>& words);

// Every `id` member at any depth removed; the object's last member takes its place.
base::Json strip_ids(const base::Json& value);

// The texts the pending crash's JSON form shows, without home paths.
PendingRecord anonymize_crash(PendingRecord crash, const std::optional<std::string>& home);
// The same texts with the personal words taken out.
PendingRecord redact_crash(PendingRecord crash, const std::vector<std::string>& words);

struct Attachment {
  std::string name;   // the path's last component
  std::string bytes;  // the whole content
};

// A regular file of at most `limit` bytes, opened without waiting and read
// to at most `limit` + 1 bytes.
base::Expected<Attachment, ReportError> read_attachment(const std::filesystem::path& path,
                                                        std::uint64_t limit = kAttachmentLimit);

// The computer's description and the personal words gathered with it.
struct ComputerFacts {
  base::Json description;
  std::vector<std::string> words;
};

// Where a report's parts come from.
struct ReportSources {
  Reports& reports;
  PendingCrash& pending;
  std::optional<std::filesystem::path> config_folder;
  std::string no_folder_text = "the data folder is not known";
  // Runs the computer description; an exception is the worker's failure.
  std::function<ComputerFacts()> describe;
  std::optional<std::string> home;
};

// The report before its limits, or the refusal's text.
base::Expected<ProblemReport, std::string> build_problem_report(const ReportSources& sources,
                                                                const SendRequest& request);

// The indented text of what report_send would send (without the file).
base::Expected<std::string, ReportError> report_preview(const ReportSources& sources, const SendRequest& request);

// The library's path of the attached tab or exercise, or the display text of
// the error that kept it from being found.
using ResolveFile = std::function<base::Expected<std::filesystem::path, std::string>(const FileOf&)>;
// Hands the finished report and its file on; the relay client in the program.
using Deliver = std::function<base::Expected<void, ReportError>(ProblemReport&, std::optional<Attachment>,
                                                                const std::vector<std::string>& words)>;

// Checks, builds, limits, attaches and delivers; logs the outcome; empties
// the pending crash after a success when the request took it.
base::Expected<void, ReportError> report_send(const ReportSources& sources, const SendRequest& request,
                                              const ResolveFile& resolve, const Deliver& deliver);

}  // namespace chordova::app::reports
