/*
 * Turns system-clock times into UTC text with whole seconds, or into milliseconds since the epoch
 * with earlier times raised to 0.
 */
#include "base/time.h"

#include <ctime>

#include <fmt/format.h>

namespace chordova::base {

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 print as 2025-03.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::int64_t unix_millis(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

std::int64_t unix_millis_now() { return unix_millis(std::chrono::system_clock::now()); }

}  // namespace chordova::base
