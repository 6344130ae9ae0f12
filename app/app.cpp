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

}  // namespace chordova::app
