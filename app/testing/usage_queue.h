// Usage recording for tests: a queue that keeps the events it is given and
// answers every flush, and an app that shares its statistics into one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/usage/sharing.h"
#include "app/usage/usage.h"

namespace chordova::app::testing {

struct KeepingQueue : usage::UsageQueueEnd {
  std::mutex mutex;
  std::vector<std::pair<std::string, base::Json>> sent;
  int flushes = 0;
  bool send(std::string event, base::Json properties) override {
    std::lock_guard l(mutex);
    sent.emplace_back(std::move(event), std::move(properties));
    return true;
  }
  bool request_flush(std::function<void()> done) override {
    {
      std::lock_guard l(mutex);
      ++flushes;
    }
    done();
    return true;
  }
};

struct RecordedUsage {
  std::shared_ptr<usage::Usage> usage;
  std::shared_ptr<KeepingQueue> queue;
};

// `app` manages a sharing state that allows usage statistics and a usage
// state whose events go to a keeping queue.
inline RecordedUsage record_usage(App& app) {
  auto sharing = std::make_shared<usage::Sharing>(std::nullopt, usage::Answer{"0123456789abcdef0123456789abcdef",
                                                                              true, false, true});
  RecordedUsage recorded{std::make_shared<usage::Usage>(), std::make_shared<KeepingQueue>()};
  EXPECT_TRUE(recorded.usage->fill_queue(recorded.queue));
  app.manage(sharing);
  app.manage(recorded.usage);
  return recorded;
}

}  // namespace chordova::app::testing
