/*
 * Turns sample formats and audio errors into text, and keeps the process-wide pair of hooks that
 * CallbackScope calls around a user callback. The hooks are lock-free to read where the platform's
 * pointer atomics are, so a scope need not wait on the audio thread.
 */
#include "platform/audio/device.h"

#include <atomic>

namespace chordova::platform::audio {

namespace {

using Hook = void (*)() noexcept;
std::atomic<Hook> enter_hook{nullptr};
std::atomic<Hook> leave_hook{nullptr};

}  // namespace

std::string_view sample_format_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U24: return "u24";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
    case SampleFormat::DsdU8: return "dsdu8";
    case SampleFormat::DsdU16: return "dsdu16";
    case SampleFormat::DsdU32: return "dsdu32";
  }
  // Reached only by a value outside the enumerators.
  return "f32";
}

std::string AudioError::text() const {
  if (!message.empty()) return message;
  switch (kind) {
    case AudioErrorKind::DeviceNotAvailable:
      return "the requested device is no longer available";
    case AudioErrorKind::NotConnected:
      return "the sound server cannot be reached";
    case AudioErrorKind::InvalidConfig:
      return "the requested stream configuration is not supported by the device";
    case AudioErrorKind::Backend:
      // Leaves the switch for the general sentence below, which also serves a kind outside the
      // enumerators.
      break;
  }
  return "the sound server reported an error";
}

void set_callback_scope_hooks(CallbackScopeHooks hooks) noexcept {
  // leave is stored first and loaded last, so when hooks are first set, a scope that sees the new
  // enter also sees its leave.
  leave_hook.store(hooks.leave, std::memory_order_release);
  enter_hook.store(hooks.enter, std::memory_order_release);
}

// Hooks are meant to be set before streams run; a scope calls leave only when
// it called enter.
CallbackScope::CallbackScope() noexcept : leave_(nullptr) {
  Hook enter = enter_hook.load(std::memory_order_acquire);
  Hook leave = leave_hook.load(std::memory_order_acquire);
  if (enter && leave) {
    enter();
    // Kept in the scope, so the destructor calls this leave even if the hooks change meanwhile.
    leave_ = leave;
  }
}

CallbackScope::~CallbackScope() {
  if (leave_) leave_();
}

}  // namespace chordova::platform::audio
