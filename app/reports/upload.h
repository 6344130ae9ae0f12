// The report relay: a slot for the attached file, the file as a multipart
// form to the storage address the slot names, then the report as JSON with
// the storage key; nothing after a failure. Or a local folder in its place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/reports/problem_report.h"
#include "base/expected.h"

namespace chordova::app::reports {

inline constexpr std::size_t kRelayAnswerBytes = 1 << 20;
inline constexpr std::uint64_t kFolderReportBytes = 262'144;

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The form's body: the fields in order, then the file part, then the closing line.
std::string write_multipart(const std::string& boundary, const FormFields& fields, const Attachment& attachment);

// The file name of the file part: [A-Za-z0-9._-] kept, anything else one "_".
std::string safe_file_name(std::string_view name);

// Delivers to "{base}/uploads" and `base` (the relay's "…/reports" address).
// The attachment's name is taken out of nothing here: the caller redacts it.
base::Expected<void, ReportError> upload_report(const std::string& base, ProblemReport& report,
                                                const std::optional<Attachment>& attachment);

// The folder target: at most five reports a day, each at most 262,144 bytes.
base::Expected<void, ReportError> write_to_folder(const std::filesystem::path& folder, const std::string& stamp,
                                                  ProblemReport& report, const std::optional<Attachment>& attachment);

// "2024-05-01T10-11-12Z" for now.
std::string folder_stamp_now();

}  // namespace chordova::app::reports
