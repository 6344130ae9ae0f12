// A WebSocket client of the headless host's /events, for system tests and
// benchmarks: connects with the token and yields each event record
// {"event", "payload"} as it arrives.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace chordova::app::playback::testing {

class EventSocket {
 public:
  // base_url is "http://127.0.0.1:PORT". Nothing, with `error` set, when the
  // upgrade is refused.
  static std::unique_ptr<EventSocket> connect(const std::string& base_url, const std::string& token,
                                              std::string* error);
  ~EventSocket();
  EventSocket(const EventSocket&) = delete;
  EventSocket& operator=(const EventSocket&) = delete;

  // The next text frame as JSON, or nothing when none came in time.
  std::optional<nlohmann::json> next(std::chrono::milliseconds timeout);
  // The next record of `event`, skipping the others.
  std::optional<nlohmann::json> next_of(const std::string& event, std::chrono::milliseconds timeout);

 private:
  explicit EventSocket(int fd) : fd_(fd) {}
  bool read_exact(unsigned char* out, std::size_t size, std::chrono::steady_clock::time_point deadline);
  int fd_;
};

}  // namespace chordova::app::playback::testing
