// Text tools of reports: cutting by characters, the cleaning recipe, the last
// lines of the log, random identifiers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reports/error_report.h"

namespace chordova::app::reports {

// The first `max` characters and "…" when the text is longer.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max);

// anonymize_path, then redact_words, then truncate_with_ellipsis.
std::string clean_report_text(std::string_view text, const std::optional<std::string>& home,
                              const std::vector<std::string>& words, std::size_t max);

// Each frame's symbol cleaned to at most 500 characters.
void clean_frame_symbols(CrashStack& stack, const std::optional<std::string>& home,
                         const std::vector<std::string>& words);

// The last `max` non-empty lines of Chordova.log and the newest rotated log,
// oldest first.
std::vector<std::string> collect_log_files(const std::filesystem::path& folder, std::size_t max);

// 32 lower-case hexadecimal digits; none when the random source fails.
std::optional<std::string> random_id_hex();

// HOME when set and valid UTF-8.
std::optional<std::string> home_folder_text();

}  // namespace chordova::app::reports
