/*
 * Posts from any thread append to one list, and the first post of a pass makes the GLib source
 * ready. The context then dispatches the source, which swaps the whole list out and runs it
 * without the lock. The queue must be owned by a shared_ptr, since a post takes a reference to
 * itself.
 */
#include "platform/host/main_queue.h"

namespace chordova::platform {
namespace {

struct QueueSource {
  GSource base;
  MainQueue* queue;
};

}  // namespace

MainQueue::MainQueue(GMainContext* context) : context_(g_main_context_ref(context)) {}

MainQueue::~MainQueue() {
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  g_main_context_unref(context_);
}

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  keep_ = shared_from_this();
  if (!source_) {
    // With no prepare or check function, only the ready time can make this source fire.
    static GSourceFuncs funcs = {nullptr, nullptr, &MainQueue::dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source_)->queue = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_ready_time(source_, 0);
    g_source_attach(source_, context_);
    return;
  }
  g_source_set_ready_time(source_, 0);
}

void MainQueue::close() {
  // Declared before the lock so it is destroyed after it: a dropped task's destructor may call
  // post, which takes the same mutex.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

gboolean MainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<QueueSource*>(source)->queue->drain();
  return G_SOURCE_CONTINUE;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  // Held for the pass: the last owner may let go inside a task.
  std::shared_ptr<MainQueue> self;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    scheduled_ = false;
    self = std::move(keep_);
    // Cleared under the lock, so it cannot undo the wake-up of a concurrent post.
    g_source_set_ready_time(source_, -1);
  }
  // A task may post more; those run in the next pass, after this batch.
  for (auto& task : batch) task();
}

}  // namespace chordova::platform
