/*
 * Builds usage events, puts them on the queue and keeps the clock that measures time per screen.
 * An app event passes the consent check in record_app_event, then record_usage_event stamps and
 * sends it; callers that go straight to the latter must have checked consent themselves. Screen
 * actions step the clock first, and a stretch they finish takes the same way. The queue end has to
 * be filled in before events arrive, as earlier ones are dropped. Recorded events are also written
 * as, and read from, single JSON lines.
 */
#include "app/usage/usage.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "app/usage/build_settings.h"
#include "app/usage/posthog.h"
#include "base/test_tree.h"
#include "base/time.h"
#include "base/uuid.h"

namespace chordova::app::usage {

#ifdef CHORDOVA_TEST_SEAMS
// Nothing is cached: the variable and the file are read again at each call.
std::optional<base::Json> test_servers() {
  if (!base::runs_from_test_tree()) return std::nullopt;
  const char* name = std::getenv("CHORDOVA_TEST_SERVERS");
  if (!name || !*name) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  auto doc = base::parse_strict_json(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  if (!doc || !doc->is_object()) return std::nullopt;
  return *doc;
}
#endif

std::optional<std::string> test_server_text(std::string_view key) {
#ifdef CHORDOVA_TEST_SEAMS
  if (auto servers = test_servers(); servers) {
    auto it = servers->find(std::string(key));
    if (it != servers->end() && it->is_string()) return it->get<std::string>();
  }
#else
  (void)key;
#endif
  return std::nullopt;
}

AnalyticsTarget analytics_target() {
  // CHORDOVA_SEND_TO_POSTHOG is read and its value not used.
  (void)std::getenv("CHORDOVA_SEND_TO_POSTHOG");
  AnalyticsTarget target{kAnalyticsAddress, kAnalyticsKey, std::nullopt};
#ifdef CHORDOVA_TEST_SEAMS
  if (auto servers = test_servers(); servers && servers->contains("analytics")) {
    const base::Json& a = (*servers)["analytics"];
    // Both texts have to be there; otherwise the built-in pair stays whole, so an address never
    // meets the other source's key.
    if (a.is_object() && a.value("address", base::Json()).is_string() && a.value("key", base::Json()).is_string())
      target = {a["address"].get<std::string>(), a["key"].get<std::string>(), std::nullopt};
  }
#endif
  return target;
}

std::string api_address() {
  if (auto address = test_server_text("api")) return *address;
  return kApiAddress;
}

std::string machine_info_path() {
  if (auto root = test_server_text("machineRoot")) return *root + "/etc/machine-info";
  return "/etc/machine-info";
}

// Unset `screen` and `timezone` are left out, not written as null. JSON escapes line feeds inside
// strings, so the one added at the end is the only one and a record stays on one line.
std::string recorded_line(const Recorded& r) {
  base::Json line = base::Json::object();
  line["uuid"] = r.uuid;
  line["at"] = r.at;
  line["name"] = r.name;
  line["props"] = r.props.is_object() ? r.props : base::Json::object();
  line["run"] = r.run;
  if (r.screen) line["screen"] = *r.screen;
  line["version"] = r.version;
  line["os"] = r.os;
  line["macos"] = r.macos;
  line["build"] = r.build;
  if (r.timezone) line["timezone"] = *r.timezone;
  return line.dump() + "\n";
}

base::Expected<Recorded, std::string> read_recorded(const base::Json& value) {
  using base::RecordReader;
  auto reader = RecordReader::open(value, "struct Recorded",
                                   {{"uuid"}, {"at"}, {"name"}, {"props"}, {"run"}, {"screen", false},
                                    {"version"}, {"os", false}, {"macos"}, {"build"}, {"timezone", false}});
  if (!reader) return base::unexpected(reader.error());
  Recorded r;
  auto object = [](const base::Json& v) -> base::Expected<base::Json, std::string> {
    if (!v.is_object()) return base::unexpected(base::invalid_type_text(v, "a map"));
    return v;
  };
  // A record may lack `os`, so it is read into an optional first and falls back to Linux below.
  std::optional<std::string> os;
  auto error = reader->read_fields({{"uuid", base::read_into(base::json_string, r.uuid)},
                                    {"at", base::read_into(base::json_string, r.at)},
                                    {"name", base::read_into(base::json_string, r.name)},
                                    {"props", base::read_into(object, r.props)},
                                    {"run", base::read_into(base::json_string, r.run)},
                                    {"screen", base::read_into_optional(base::json_string, r.screen)},
                                    {"version", base::read_into(base::json_string, r.version)},
                                    {"os", base::read_into_optional(base::json_string, os)},
                                    {"macos", base::read_into(base::json_string, r.macos)},
                                    {"build", base::read_into(base::json_string, r.build)},
                                    {"timezone", base::read_into_optional(base::json_string, r.timezone)}});
  if (error) return base::unexpected(*error);
  r.os = os.value_or("Linux");
  return r;
}

std::uint64_t seconds_since(SteadyTime start, SteadyTime now) {
  // A negative count must not reach the unsigned cast below.
  if (now <= start) return 0;
  // Halves round up: 12.5 s gives 13, 0.4 s gives 0.
  const long double s = std::chrono::duration<long double>(now - start).count();
  const long double rounded = std::floor(s + 0.5L);
  // Casting a value beyond the integer's range is undefined, so it is capped first.
  if (rounded >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

std::optional<FinishedStretch> step_screen_clock(ScreenClock& clock, const ScreenAction& action, SteadyTime now) {
  std::optional<FinishedStretch> finished;
  // Worked out before the switch changes the clock. Only a shown screen with a running clock has a
  // stretch to finish, so a second Pause yields nothing.
  if (clock.screen && clock.counting) finished = FinishedStretch{*clock.screen, seconds_since(clock.stretch_start, now)};
  switch (action.kind) {
    case ScreenAction::Kind::Show:
      // Showing the same screen again must leave the start alone: shown at 1 s and 5 s and left at
      // 9 s, it counts 8 s, not 4.
      if (clock.screen == action.screen) return std::nullopt;
      clock.screen = action.screen;
      clock.stretch_start = now;
      return finished;
    case ScreenAction::Kind::Pause:
      clock.counting = false;
      return finished;
    case ScreenAction::Kind::Resume:
      // A repeated Resume would otherwise move the start and lose the time counted so far.
      if (clock.counting) return std::nullopt;
      clock.counting = true;
      clock.stretch_start = now;
      return std::nullopt;
    case ScreenAction::Kind::Restart:
      clock.stretch_start = now;
      return std::nullopt;
    case ScreenAction::Kind::Clear:
      // `counting` is kept, so the next Show begins a counted stretch without another Resume.
      clock.screen.reset();
      return finished;
  }
  return std::nullopt;
}

bool Usage::fill_queue(std::shared_ptr<UsageQueueEnd> end) {
  std::lock_guard<std::mutex> l(queue_mutex_);
  if (queue_) return false;
  queue_ = std::move(end);
  return true;
}

// Hands out a shared copy, so the caller sends without holding queue_mutex_.
std::shared_ptr<UsageQueueEnd> Usage::queue() const {
  std::lock_guard<std::mutex> l(queue_mutex_);
  return queue_;
}

// Each part has its own try, so one poisoned lock does not keep the others from being reset. The
// locks are taken one after another: another thread can briefly see the new id with the old start.
void restart_usage_session(Usage& usage, SteadyTime now) {
  try {
    *usage.session_id.lock() = base::new_uuid_v7();
  } catch (const base::PoisonedLock&) {
  }
  try {
    *usage.session_start.lock() = now;
  } catch (const base::PoisonedLock&) {
  }
  try {
    step_screen_clock(*usage.screen.lock(), {ScreenAction::Kind::Restart, {}}, now);
  } catch (const base::PoisonedLock&) {
  }
}

void record_usage_event(Usage& usage, std::string_view name, base::Json properties,
                        const std::optional<std::string>& screen) {
  if (!usage.target.configured()) return;
  std::shared_ptr<UsageQueueEnd> queue = usage.queue();
  if (!queue) return;
  const std::optional<std::string> random = base::random_hex();
  if (!random) return;
  // One clock reading serves both the uuid and `at`, so the two agree.
  const std::int64_t ms = base::unix_millis_now();
  QueueMessage message;
  Recorded& r = message.event;
  r.uuid = base::uuid_v7_text(ms, *random);
  r.at = utc_millis_text(ms);
  r.name = std::string(name);
  r.props = properties.is_object() ? std::move(properties) : base::Json::object();
  // With a poisoned session lock the event still goes out, its run left empty.
  try {
    r.run = *usage.session_id.lock();
  } catch (const base::PoisonedLock&) {
  }
  r.screen = screen;
  r.version = usage.app_version;
  r.os = usage.os;
  r.macos = usage.os_version;
  r.timezone = system_time_zone();
  queue->send(std::move(message));
}

void record_app_event(Usage& usage, Sharing& sharing, std::string_view name, const base::Json& properties) {
  if (!sharing_snapshot(sharing).usage_statistics) return;
  record_usage_event(usage, name, properties.is_object() ? properties : base::Json::object(), std::nullopt);
}

void record_screen_time(Usage& usage, Sharing& sharing, const ScreenAction& action, SteadyTime now) {
  std::optional<FinishedStretch> finished;
  try {
    // The clock steps before consent is looked at, so it stays right while statistics are off. The
    // lock ends with this statement, before the sharing and queue locks are taken.
    finished = step_screen_clock(*usage.screen.lock(), action, now);
  } catch (const base::PoisonedLock&) {
    return;
  }
  if (finished)
    record_app_event(usage, sharing, "screen", base::Json{{"screen", finished->screen}, {"seconds", finished->seconds}});
}

std::optional<std::string> current_screen(Usage& usage) {
  try {
    return usage.screen.lock()->screen;
  } catch (const base::PoisonedLock&) {
    return std::nullopt;
  }
}

}  // namespace chordova::app::usage
