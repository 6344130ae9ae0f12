/*
 * Turns a command's outcome into the text or bytes the host takes and sends it through a callback
 * that is emptied on use. The holder of the callback owes the answer: a move hands that duty on,
 * and losing it unanswered sends a failure.
 */
#include "app/answer.h"

#include <fmt/format.h>

namespace chordova::app {

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Reply::Reply(platform::IpcReply send, std::string command)
    : send_(std::move(send)), command_(std::move(command)) {}

Reply::Reply(Reply&& other) noexcept
    : send_(std::move(other.send_)), command_(std::move(other.command_)) {
  other.send_ = nullptr;
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // Must run before command_ is replaced, since the failure text names the old command.
    if (send_) answer(Answer::failure(fmt::format("the command {} ended without an answer", command_)));
    send_ = std::move(other.send_);
    command_ = std::move(other.command_);
    other.send_ = nullptr;
  }
  return *this;
}

Reply::~Reply() {
  if (send_) answer(Answer::failure(fmt::format("the command {} ended without an answer", command_)));
}

void Reply::answer(Answer answer) {
  if (!send_) return;
  // Emptied before the call, so a nested answer() finds nothing to send.
  platform::IpcReply send = std::move(send_);
  send_ = nullptr;
  platform::IpcAnswer out;
  out.ok = answer.ok;
  if (answer.ok && answer.is_bytes) {
    out.json = std::move(answer.bytes);
    out.bytes_payload = true;
  } else if (answer.ok && answer.is_json_text) {
    out.json = std::move(answer.bytes);
  } else {
    out.json = json_text(answer.value);
  }
  try {
    send(std::move(out));
  } catch (...) {
    // The host could not deliver; the caller is gone and nothing is left to do.
  }
}

}  // namespace chordova::app
