#include "platform/host/main_queue.h"

namespace chordova::platform {

MainQueue::MainQueue(GMainContext* context) : context_(g_main_context_ref(context)) {}

MainQueue::~MainQueue() { g_main_context_unref(context_); }

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  // The source keeps the queue alive until it has run.
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &MainQueue::drain, keep,
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

gboolean MainQueue::drain(gpointer data) {
  MainQueue& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self.mutex_);
    batch.swap(self.tasks_);
    self.scheduled_ = false;
  }
  // A task may post more; those run in the next pass, after this batch.
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace chordova::platform
