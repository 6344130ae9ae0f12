// An owned object of any kind travelling between threads as two plain words:
// the pointer and the function that destroys it. Trivially copyable, so it can
// ride in ring records; ownership is a convention of whoever holds it.
#pragma once

#include <type_traits>

namespace chordova::engine {

struct OwnedObject {
  void* object = nullptr;
  void (*destroy)(void*) = nullptr;

  explicit operator bool() const noexcept { return object != nullptr; }

  template <class T>
  static OwnedObject from(T* object) noexcept {
    return {object, [](void* p) { delete static_cast<T*>(p); }};
  }

  template <class T>
  T* as() const noexcept { return static_cast<T*>(object); }

  // Destroys the object (off the audio thread only) and empties the handle.
  void reset() noexcept {
    if (object != nullptr && destroy != nullptr) destroy(object);
    object = nullptr;
    destroy = nullptr;
  }
};

static_assert(std::is_trivially_copyable_v<OwnedObject>);

}  // namespace chordova::engine
