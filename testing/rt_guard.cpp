/*
 * Replaces the process's operator new and delete, the C allocator and pthread_mutex_lock with
 * wrappers that count a call when the calling thread is marked real-time, then pass it on to the
 * real function. The mark is a depth kept per thread, while the three counters are shared, so
 * rt_clean judges the marked threads together. Two macros fix at compile time which wrappers
 * exist. A test resets the counters, runs the marked code, then asks rt_clean.
 */
#include "testing/rt_guard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
// With both at 0 no wrapper feeds the counters, so rt_clean succeeds whatever the code did. A test
// that expects a violation must first ask rt_guard_counts_locks or rt_guard_counts_malloc.
#define CHORDOVA_RT_WRAP 0
#define CHORDOVA_RT_MALLOC 0
#elif defined(__SANITIZE_ADDRESS__)
// malloc and free stay the sanitizer's own here, and operator new goes through them, so its heap
// checks still see those blocks.
#define CHORDOVA_RT_WRAP 1
#define CHORDOVA_RT_MALLOC 0
#else
#define CHORDOVA_RT_WRAP 1
#define CHORDOVA_RT_MALLOC 1
#endif

extern "C" {
// glibc's own entry points. The wrappers below forward to these because calling malloc from inside
// malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace chordova::testing {

namespace {

// A depth and not a flag: after two enters and one leave it is 1, and calls still count.
thread_local int t_realtime = 0;
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
std::atomic<std::uint64_t> g_locks{0};

// Runs inside malloc and pthread_mutex_lock, so it must not allocate or lock. Relaxed order is
// enough for plain totals that guard no other data.
inline void note(std::atomic<std::uint64_t>& counter) noexcept {
  if (t_realtime > 0) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void note_allocation() noexcept { note(g_allocations); }
void note_free() noexcept { note(g_frees); }
void note_lock() noexcept { note(g_locks); }

std::string RtViolations::describe() const {
  return std::to_string(allocations) + " allocations, " + std::to_string(frees) + " frees, " +
         std::to_string(locks) + " blocking locks on a real-time thread";
}

void rt_enter() noexcept { ++t_realtime; }
void rt_leave() noexcept { --t_realtime; }

// Three separate loads, not one snapshot: read them once the marked threads have finished.
RtViolations rt_violations() noexcept {
  return {g_allocations.load(), g_frees.load(), g_locks.load()};
}

void reset_rt_violations() noexcept {
  g_allocations = 0;
  g_frees = 0;
  g_locks = 0;
}

::testing::AssertionResult rt_clean() {
  // Copied first, so the failure text shows the same numbers that were judged.
  const RtViolations v = rt_violations();
  if (v.total() == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << v.describe();
}

bool rt_guard_counts_locks() noexcept { return CHORDOVA_RT_WRAP != 0; }
bool rt_guard_counts_malloc() noexcept { return CHORDOVA_RT_MALLOC != 0; }

}  // namespace chordova::testing

using chordova::testing::note_allocation;
using chordova::testing::note_free;
using chordova::testing::note_lock;

#if CHORDOVA_RT_WRAP

namespace {

void* raw_alloc(std::size_t n) {
#if CHORDOVA_RT_MALLOC
  // Goes past the malloc wrapper so that one new counts as one allocation, not two. Size 0 becomes
  // 1 because operator new must return a non-null pointer even then, while malloc(0) may return
  // null.
  return __libc_malloc(n == 0 ? 1 : n);
#else
  return std::malloc(n == 0 ? 1 : n);
#endif
}

void raw_free(void* p) noexcept {
#if CHORDOVA_RT_MALLOC
  __libc_free(p);
#else
  std::free(p);
#endif
}

void* checked_new(std::size_t n) {
  note_allocation();
  void* p = raw_alloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* checked_new_aligned(std::size_t n, std::align_val_t align) {
  note_allocation();
  const auto a = static_cast<std::size_t>(align);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: 100 bytes at 64
  // give 163 / 64 * 64 = 128.
  void* p = std::aligned_alloc(a, (n + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return checked_new(n); }
void* operator new[](std::size_t n) { return checked_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note_allocation();
  return raw_alloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  note_allocation();
  return raw_alloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) { return checked_new_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return checked_new_aligned(n, a); }

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  note_free();
  raw_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept {
  if (p == nullptr) return;
  note_free();
  // Memory from aligned_alloc goes back through plain free, so the alignment is not needed.
  raw_free(p);
}
void operator delete[](void* p, std::align_val_t a) noexcept { operator delete(p, a); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { operator delete(p, a); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { operator delete(p, a); }

namespace {
using LockFn = int (*)(pthread_mutex_t*);
// Resolved on first use without a guard variable (its lock would recurse);
// every racing thread stores the same pointer.
std::atomic<LockFn> g_real_lock{nullptr};
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  LockFn real = g_real_lock.load(std::memory_order_acquire);
  if (real == nullptr) {
    // RTLD_NEXT looks past this definition to the next one in load order; a plain lookup could
    // find this wrapper again.
    real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    g_real_lock.store(real, std::memory_order_release);
  }
  // Counted before the call, so a lock that nobody else holds counts as well.
  note_lock();
  return real(mutex);
}

#endif

#if CHORDOVA_RT_MALLOC

extern "C" {
void* malloc(std::size_t n) {
  note_allocation();
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t size) {
  note_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t n) {
  // One allocation whatever happens to the block: growing, shrinking or moving it adds no free.
  note_allocation();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p == nullptr) return;
  note_free();
  __libc_free(p);
}
}

#endif
