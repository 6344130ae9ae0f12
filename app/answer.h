// What a command answers, and the channel that carries the answer back to the
// interface exactly once.
#pragma once

#include <memory>
#include <string>

#include "base/strict_json.h"
#include "platform/host/host.h"

namespace chordova::app {

using base::Json;

struct Answer {
  bool ok = true;
  Json value;             // the answer, or the error value (as a rule a text)
  bool deferred = false;  // the handler took the reply and answers later
  bool is_bytes = false;  // a successful answer of raw bytes, not JSON
  std::string bytes;
  bool is_json_text = false;  // `bytes` holds the answer's JSON text, written already
  // What the answer was written from, let go only once the answer has been
  // handed over: freeing a large listing then never delays its answer.
  std::shared_ptr<void> source = nullptr;

  static Answer success(Json value = nullptr) { return {true, std::move(value), false, false, {}}; }
  // A JSON answer written by the command itself (long lists, written straight to text).
  static Answer success_text(std::string json) { return {true, nullptr, false, false, std::move(json), true}; }
  // File contents and images reach the interface as they are.
  static Answer raw_bytes(std::string bytes) { return {true, nullptr, false, true, std::move(bytes)}; }
  static Answer failure(std::string text) { return {false, Json(std::move(text)), false, false, {}}; }
  // Errors answered as a structured value rather than a text.
  static Answer failure_value(Json value) { return {false, std::move(value), false, false, {}}; }
  static Answer later() { return {true, nullptr, true, false, {}}; }
};

// JSON text of a value; invalid UTF-8 in texts becomes U+FFFD rather than
// failing the answer.
std::string json_text(const Json& value);

// Move-only; answers at most once. Dropped without an answer, it answers
// "the command {} ended without an answer" so the caller is never left waiting.
class Reply {
 public:
  Reply() = default;
  Reply(platform::IpcReply send, std::string command);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Later calls do nothing; the first wins.
  void answer(Answer answer);
  bool answered() const noexcept { return !send_; }

 private:
  platform::IpcReply send_;
  std::string command_;
};

}  // namespace chordova::app
