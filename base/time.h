// Wall-clock helpers shared by the log, the panic record and the state files.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace chordova::base {

// "2025-03-09T17:04:51Z"
std::string utc_timestamp(std::chrono::system_clock::time_point t = std::chrono::system_clock::now());

// Milliseconds since the Unix epoch; 0 for a time before it.
std::int64_t unix_millis(std::chrono::system_clock::time_point t);
std::int64_t unix_millis_now();

}  // namespace chordova::base
