/*
 * Passes events and tasks to the current host under a shared lock, so attach_host, which takes the
 * lock exclusively, waits until no call is still using the old host.
 */
#include "app/app.h"

#include "app/answer.h"

namespace chordova::app {

void App::emit(std::string_view event, const base::Json& payload) const noexcept {
  std::shared_lock lock(emitting_);
  platform::Host* host = host_.load();
  if (!host) return;
  try {
    host->emit(event, json_text(payload));
  } catch (...) {
  }
}

bool App::post_to_main(std::function<void()> task) const noexcept {
  std::shared_lock lock(emitting_);
  platform::Host* host = host_.load();
  if (!host) return false;
  try {
    host->post_to_main(std::move(task));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace chordova::app
