// The maker's API host: the one error of problem reports and feature
// requests, how an answer maps onto it, and feature requests with the
// installation id they carry.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/reports/reports.h"
#include "base/expected.h"
#include "base/strict_json.h"

namespace chordova::app::reports {

struct ReportError {
  enum class Kind { Offline, Refused, TooMany, TooLarge, FileTooLarge } kind = Kind::Offline;
  std::string reason;  // Refused only
  bool operator==(const ReportError&) const = default;
};

ReportError refused(std::string reason);

// {"kind": …} with "reason" after it for a refusal.
base::Json serialize_report_error(const ReportError& error);
// Offline, Refused("…"), TooMany, TooLarge, FileTooLarge.
std::string report_error_debug(const ReportError& error);

// The `error` text of a body {"error": "…"}; none for any other body.
std::optional<std::string> read_error_body(std::string_view body);

// Only 201 is accepted.
std::optional<ReportError> report_error_for_status(long status, std::string_view body);

// The longest prefix of whole characters within `limit` UTF-16 code units.
std::string cut_utf16(std::string_view text, std::size_t limit);

// No address (none), the trimmed address, or the refusal.
base::Expected<std::optional<std::string>, ReportError> check_email(std::string_view text);

// The id kept in installation.json, replaced when it is no 32 hex digits.
base::Expected<std::string, std::string> installation_id(const std::filesystem::path& folder);

struct FeatureRequest {
  std::string description;
  std::string email;
};

// Checks, then posts to "{api}/feature-requests"; logs the outcome.
base::Expected<void, ReportError> feature_request_send(const FeatureRequest& request,
                                                       const std::optional<std::filesystem::path>& config_folder,
                                                       Reports& reports, const std::string& api_address);

}  // namespace chordova::app::reports
