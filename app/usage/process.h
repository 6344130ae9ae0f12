// Children that are started and never left behind: waited for within a
// limit, then killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace chordova::app::usage {

// Waits for `pid` at most `limit`, then kills it and waits for it. True when
// it ended by itself.
bool reap_within(pid_t pid, std::chrono::milliseconds limit);

// Starts `program` (looked up in PATH) with `args` and the program's own
// standard streams, and reaps it on a thread of its own within `limit`;
// `reaped` (optional) is told whether it ended by itself. The system's error
// text when it cannot be started.
std::optional<std::string> spawn_reaped(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit,
                                        std::function<void(bool ended)> reaped = nullptr);

// Hands an address to xdg-open without waiting for it.
std::optional<std::string> open_externally(const std::string& address);

}  // namespace chordova::app::usage
