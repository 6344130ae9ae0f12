#include "app/usage/usage.h"

#include <cmath>
#include <limits>

#include "app/usage/build_settings.h"

namespace chordova::app::usage {

AnalyticsTarget analytics_target() { return {kAnalyticsAddress, kAnalyticsKey}; }

timespec uptime_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

bool Usage::fill_queue(std::shared_ptr<UsageQueueEnd> end) {
  std::lock_guard<std::mutex> l(queue_mutex_);
  if (queue_) return false;
  queue_ = std::move(end);
  return true;
}

std::shared_ptr<UsageQueueEnd> Usage::queue() const {
  std::lock_guard<std::mutex> l(queue_mutex_);
  return queue_;
}

std::uint64_t seconds_since(const timespec& start, const timespec& now) {
  const long double elapsed = static_cast<long double>(now.tv_sec - start.tv_sec) +
                              static_cast<long double>(now.tv_nsec - start.tv_nsec) / 1e9L;
  if (!(elapsed > 0)) return 0;
  const long double rounded = std::floor(elapsed + 0.5L);
  if (rounded >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

void record_usage_event(Usage& usage, Sharing& sharing, std::string_view name, base::Json properties) {
  std::shared_ptr<UsageQueueEnd> queue = usage.queue();
  if (!queue || !sharing_snapshot(sharing).usage_statistics) return;
  try {
    queue->send(std::string(name), std::move(properties));
  } catch (...) {
  }
}

void check_usage_event(Usage& usage, Sharing& sharing, std::string_view name, base::Json properties,
                       const std::optional<std::string>& screen) {
  if (screen) properties["screen"] = *screen;
  record_usage_event(usage, sharing, name, std::move(properties));
}

namespace {

std::uint64_t whole_seconds(std::chrono::steady_clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  return s > 0 ? static_cast<std::uint64_t>(std::floor(s + 0.5)) : 0;
}

}  // namespace

void record_screen_time(Usage& usage, Sharing& sharing, const ScreenChange& change,
                        std::chrono::steady_clock::time_point now) {
  std::optional<base::Json> event;
  try {
    auto screen = usage.screen.lock();
    auto counted = [&] {
      if (screen->counting && screen->screen)
        event = base::Json{{"screen", *screen->screen}, {"seconds", whole_seconds(now - screen->since)}};
    };
    switch (change.kind) {
      case ScreenChange::Kind::Pause:
        counted();
        screen->counting = false;
        break;
      case ScreenChange::Kind::Resume:
        if (!screen->counting) {
          screen->counting = true;
          screen->since = now;
        }
        break;
      case ScreenChange::Kind::EndOfRun:
        counted();
        screen->counting = false;
        screen->screen.reset();
        break;
      case ScreenChange::Kind::NewScreen:
        if (screen->screen == change.screen) return;
        counted();
        screen->screen = change.screen;
        screen->since = now;
        break;
    }
  } catch (const base::PoisonedLock&) {
    return;
  }
  if (event) record_usage_event(usage, sharing, "screen", std::move(*event));
}

std::optional<std::string> current_screen(Usage& usage) {
  try {
    return usage.screen.lock()->screen;
  } catch (const base::PoisonedLock&) {
    return std::nullopt;
  }
}

}  // namespace chordova::app::usage
