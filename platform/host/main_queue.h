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
  static gboolean drain(gpointer self);

  GMainContext* context_;
  std::mutex mutex_;  // guards tasks_, scheduled_, closed_
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace chordova::platform
