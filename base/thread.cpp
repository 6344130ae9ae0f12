/*
 * Starts pthreads with a chosen name and stack size and keeps exceptions from leaving them. Owned
 * and detached threads both go through start_thread, which hands a heap-allocated Start to
 * thread_main; that sets the name, runs the hook, then the body. Thread adds a stop source and a
 * single join on top. Names live in thread-local storage, with a shortened copy given to the
 * kernel.
 */
#include "base/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>

#include "base/panic.h"

namespace chordova::base {
namespace {

// Atomic because starting threads read it while another may set it; null means no hook.
std::atomic<void (*)()> g_start_hook{nullptr};
thread_local std::string t_name;
thread_local bool t_is_main = false;

// On Linux the main thread's id equals the process id.
bool on_process_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

std::string kernel_name(const std::string& name) {
  // The kernel keeps 15 bytes; never cut inside a UTF-8 sequence.
  if (name.size() <= 15) return name;
  // name[cut] is the first byte dropped. If it continues a character, the cut moves back to that
  // character's lead byte: with 14 letters and a two-byte "é", byte 15 is a continuation, so 14
  // bytes remain.
  std::size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  // The new thread owns Start from here and frees it on return.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Set before the body runs, so that a panic record can carry the name.
  set_current_thread_name(start->name);
  if (auto hook = g_start_hook.load()) hook();
  try {
    start->body();
  } catch (...) {
    record_current_exception_at(std::source_location::current());
  }
  return nullptr;
}

pthread_t start_thread(std::string name, std::size_t stack_bytes, std::function<void()> body,
                       bool detached) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw SpawnError();
  // Zero keeps the system's default size. A smaller size than the minimum is raised, since
  // pthread_attr_setstacksize would refuse it.
  if (stack_bytes > 0) {
    if (stack_bytes < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack_bytes = PTHREAD_STACK_MIN;
    if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
      pthread_attr_destroy(&attr);
      throw SpawnError();
    }
  }
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new Start{std::move(name), std::move(body)};
  pthread_t id;
  int rc = pthread_create(&id, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // thread_main did not run, so Start is still owned here.
    delete start;
    throw SpawnError();
  }
  return id;
}

}  // namespace

struct Thread::Impl {
  pthread_t id{};
  std::stop_source stop;
  // Guards against a second pthread_join on the same id, which is undefined.
  bool joined = false;
};

Thread::Thread(Thread&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The thread held so far is stopped and joined before its handle is replaced, so this
    // assignment can block.
    if (impl_) {
      request_stop();
      join();
      delete impl_;
    }
    impl_ = std::exchange(other.impl_, nullptr);
  }
  return *this;
}

Thread::~Thread() {
  if (!impl_) return;
  request_stop();
  join();
  delete impl_;
}

Thread Thread::spawn(std::string name, std::size_t stack_bytes,
                     std::function<void(std::stop_token)> body) {
  // Held by unique_ptr until the thread exists, so a SpawnError frees it. The token shares its
  // state with impl->stop, which is how request_stop() reaches the body.
  auto impl = std::make_unique<Impl>();
  std::stop_token token = impl->stop.get_token();
  impl->id = start_thread(std::move(name), stack_bytes,
                          [body = std::move(body), token]() { body(token); }, false);
  Thread t;
  t.impl_ = impl.release();
  return t;
}

void Thread::request_stop() noexcept {
  if (impl_) impl_->stop.request_stop();
}

void Thread::join() {
  if (!impl_ || impl_->joined) return;
  pthread_join(impl_->id, nullptr);
  impl_->joined = true;
}

bool Thread::joinable() const noexcept { return impl_ && !impl_->joined; }

void spawn_detached(std::string name, std::size_t stack_bytes, std::function<void()> body) {
  start_thread(std::move(name), stack_bytes, std::move(body), true);
}

std::string current_thread_name() {
  if (!t_name.empty()) return t_name;
  if (t_is_main || on_process_main_thread()) return "main";
  return "unnamed";
}

void set_current_thread_name(const std::string& name) {
  // The full name is kept even when the kernel's copy is cut or skipped. An empty name makes
  // current_thread_name() fall back to "main" or "unnamed".
  t_name = name;
  // The main thread keeps the process's name as the system shows it.
  if (name.empty() || t_is_main || on_process_main_thread()) return;
  pthread_setname_np(pthread_self(), kernel_name(name).c_str());
}

void mark_main_thread() { t_is_main = true; }

void set_thread_start_hook(void (*hook)()) { g_start_hook.store(hook); }

}  // namespace chordova::base
