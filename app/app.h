// The application handle that command handlers and start-up steps share: the
// registry of shared states and the way out to the interface's windows.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "base/state_registry.h"
#include "base/strict_json.h"
#include "platform/host/host.h"

namespace chordova::app {

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  base::StateRegistry& states() { return states_; }
  const base::StateRegistry& states() const { return states_; }

  // First registration of a type wins; false when it was registered already.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return states_.manage<T>(std::move(state));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.try_get<T>();
  }

  // Sends an event to every window. Dropped while no host runs; a failure to
  // send is ignored.
  void emit(std::string_view event, const base::Json& payload) const noexcept;

  // Posts `task` to the host's main loop; false while no host runs. Like
  // emit, never reaches a host that attach_host has replaced.
  bool post_to_main(std::function<void()> task) const noexcept;

  // Once this returns, no emit still reaches the previous host, which may
  // then go away.
  void attach_host(platform::Host* host) noexcept {
    std::unique_lock lock(emitting_);
    host_.store(host);
  }
  platform::Host* host() const noexcept { return host_.load(); }

 private:
  base::StateRegistry states_;
  std::atomic<platform::Host*> host_{nullptr};
  mutable std::shared_mutex emitting_;  // held shared while an emit uses the host
};

}  // namespace chordova::app
