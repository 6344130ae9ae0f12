// One waiting error report as the capture service's exception event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/reports/error_report.h"
#include "app/usage/posthog.h"

namespace chordova::app::reports {

// The language tag of the native core's frames.
inline constexpr std::string_view kNativeLang = "cpp";

struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::optional<std::uint32_t> column;
};

// "file:line:column" split from the right; none when the line is no number.
std::optional<PanicLocation> split_panic_location(std::string_view location);

// The native frames, last first, and the debug images.
std::pair<base::Json, base::Json> crash_stack_values(const CrashStack& stack);

base::Json raw_stacktrace(base::Json frames);

// "panic:{file}:{message with each run of digits as #}".
std::string panic_fingerprint(const PanicFailure& panic);

base::Json build_exception_event(const ErrorReport& report, const std::string& distinct_id,
                                 const std::string& api_key, const usage::UsageContext& context);

}  // namespace chordova::app::reports
