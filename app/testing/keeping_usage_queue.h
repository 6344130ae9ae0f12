// A usage queue for tests: keeps the events it is given and answers every
// flush at once.
#pragma once

#include <mutex>
#include <vector>

#include "app/usage/usage.h"

namespace chordova::app::testing {

struct KeepingUsageQueue : usage::UsageQueueEnd {
  std::mutex mutex;
  std::vector<usage::Recorded> sent;
  int flushes = 0;
  bool send(usage::QueueMessage message) override {
    std::unique_lock l(mutex);
    if (message.kind == usage::QueueMessage::Kind::Flush) {
      ++flushes;
      l.unlock();
      message.reply();
    } else if (message.kind == usage::QueueMessage::Kind::Event) {
      sent.push_back(std::move(message.event));
    }
    return true;
  }
};

}  // namespace chordova::app::testing
