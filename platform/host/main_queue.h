// Runs tasks on one GLib main context in the order they were posted, from any
// thread. Both hosts deliver replies and events through it.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace chordova::platform {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  explicit MainQueue(GMainContext* context);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> task);
  // Tasks posted after this are dropped; the pending ones are discarded.
  void close();

 private:
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  void drain();

  GMainContext* context_;
  // One source for the queue's life, made ready when tasks wait: a post
  // allocates nothing on the context and wakes it at most once.
  GSource* source_ = nullptr;
  std::mutex mutex_;  // guards tasks_, scheduled_, keep_, closed_ and the source's ready time
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  // While scheduled the queue keeps itself alive, so its source never runs
  // on a queue that is gone.
  std::shared_ptr<MainQueue> keep_;
  bool closed_ = false;
};

}  // namespace chordova::platform
