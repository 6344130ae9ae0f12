// An allocator that leaves new elements uninitialised: a buffer that read()
// or a decoder fills at once need not be zeroed first (a pass over up to
// hundreds of megabytes).
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace chordova::base {

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace chordova::base
