// The usage sender: empties "usage-waiting" of its batch files, first
// dropping what is too old or too much, then posting at most 500 events a
// request; a passing failure stops the run and keeps the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/usage/posthog.h"
#include "app/usage/sharing.h"
#include "app/usage/usage.h"

namespace chordova::app::usage {

inline constexpr std::size_t kRequestEvents = 500;
inline constexpr std::size_t kWaitingEvents = 5000;
inline constexpr std::int64_t kWaitingAgeMs = 2'592'000'000;  // 30 days

struct BatchFile {
  std::filesystem::path path;
  std::uint64_t first_ms = 0;
  std::uint64_t count = 0;
};

// The batch files in order of name; deletes every other entry but "open.jsonl".
std::vector<BatchFile> list_usage_batches(const std::filesystem::path& folder);

// The events of one file: its lines read one by one, a line that does not
// read passed over.
std::vector<Recorded> read_batch_events(const std::filesystem::path& file);

// Posts one request's body (JSON text).
using Poster = std::function<RequestOutcome(const std::string& body)>;

// One run, under the usage send lock. `now_ms` is taken after the lock.
void send_usage_batches(Usage& usage, Sharing& sharing, const UsageContext& context, const Poster& post,
                        const std::function<std::int64_t()>& now_ms);

// The same with the real request to the usage state's target.
void send_usage_batches(Usage& usage, Sharing& sharing, const UsageContext& context);

}  // namespace chordova::app::usage
