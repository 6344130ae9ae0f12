// Shared pieces of the usage tests: a queue end that keeps what it is sent,
// states that agree, and the log of one test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/usage/sharing.h"
#include "app/usage/usage.h"
#include "base/test_log_capture.h"

namespace chordova::app::usage::testing {

inline constexpr const char* kId = "0123456789abcdef0123456789abcdef";

struct KeptQueue : UsageQueueEnd {
  bool send(QueueMessage message) override {
    std::lock_guard<std::mutex> l(mutex);
    messages.push_back(std::move(message));
    return true;
  }
  std::vector<Recorded> events() {
    std::lock_guard<std::mutex> l(mutex);
    std::vector<Recorded> out;
    for (const auto& m : messages)
      if (m.kind == QueueMessage::Kind::Event) out.push_back(m.event);
    return out;
  }
  std::mutex mutex;
  std::vector<QueueMessage> messages;
};

inline std::shared_ptr<Sharing> agreeing(bool usage = true, bool errors = false) {
  return std::make_shared<Sharing>(std::nullopt, Answer{std::string(kId), true, errors, usage});
}

// A usage state with a target and a queue that keeps its messages.
inline std::shared_ptr<Usage> kept_usage(std::shared_ptr<KeptQueue>& queue) {
  auto usage = std::make_shared<Usage>();
  usage->target = {"https://127.0.0.1:9", "phc_key", std::nullopt};
  usage->app_version = "0.9.0";
  usage->os_version = "12";
  *usage->session_id.lock() = "run-1";
  queue = std::make_shared<KeptQueue>();
  usage->fill_queue(queue);
  return usage;
}

using LogCapture = base::TestLogCapture;

}  // namespace chordova::app::usage::testing
