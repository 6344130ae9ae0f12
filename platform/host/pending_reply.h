// Turns a host's "send this answer" step into an IpcReply that may be called
// from any thread, answers at most once, and answers with an error when the
// handler drops it unanswered.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/host/host.h"
#include "platform/host/main_queue.h"

namespace chordova::platform {

inline constexpr const char* kNoAnswerError = "\"the command gave no answer\"";

inline IpcReply make_pending_reply(std::shared_ptr<MainQueue> queue, std::function<void(IpcAnswer)> deliver) {
  struct State {
    std::shared_ptr<MainQueue> queue;
    std::function<void(IpcAnswer)> deliver;
    std::atomic<bool> answered{false};
    ~State() {
      if (answered.load()) return;
      queue->post([deliver = std::move(deliver)] { deliver(IpcAnswer{false, kNoAnswerError}); });
    }
  };
  auto state = std::make_shared<State>();
  state->queue = std::move(queue);
  state->deliver = std::move(deliver);
  return [state](IpcAnswer answer) {
    if (state->answered.exchange(true)) return;
    state->queue->post([state, answer = std::move(answer)]() mutable { state->deliver(std::move(answer)); });
  };
}

}  // namespace chordova::platform
