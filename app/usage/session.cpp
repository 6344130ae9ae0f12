/*
 * Records the events that open and close a usage session. The first language report of a run
 * starts a blocking worker, which gathers display, audio and library facts and records "started",
 * then "library" if a library is open. At exit the last screen stretch and "ended" are recorded
 * before the queue is flushed. The shared state comes from the App and may be absent, and a
 * poisoned lock costs only the fact or event that needed it.
 */
#include "app/usage/session.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "app/reports/last_start.h"
#include "app/reports/reports.h"
#include "app/usage/words.h"
#include "base/task_runtime.h"
#include "library/practice_logs.h"
#include "library/startup.h"

namespace chordova::app::usage {
namespace {

// The whole text must be a number: from_chars stops at the first other character, so "256 x" fails
// on the end check, and a value past 32 bits fails on the error. Signs and leading spaces are not
// accepted either.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The main loop's answer, waited for a short while; none when it does not come.
std::optional<DisplayFacts> ask_primary_display(App& app) {
  platform::Host* host = app.host();
  if (!host) return std::nullopt;
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    bool answered = false;
    std::optional<platform::PrimaryDisplay> display;
  };
  // Shared with the posted task because the wait below can give up first; a late answer then still
  // writes to live memory.
  auto answer = std::make_shared<Answer>();
  host->post_to_main([&app, answer] {
    std::optional<platform::PrimaryDisplay> display;
    // The host is fetched again, as it may have gone between the posting and the run on the main
    // loop.
    if (platform::Host* on_main = app.host()) display = on_main->primary_display();
    std::lock_guard<std::mutex> l(answer->mutex);
    answer->display = display;
    answer->answered = true;
    answer->ready.notify_all();
  });
  std::unique_lock<std::mutex> l(answer->mutex);
  // The flag covers an answer that came before the wait as well as spurious wake-ups. It is
  // separate from `display` because "no display" is an answer too and must end the wait. Do not
  // call this from the main loop, which could not run the task while blocked here.
  if (!answer->ready.wait_for(l, std::chrono::seconds(2), [&] { return answer->answered; }) || !answer->display)
    return std::nullopt;
  return DisplayFacts{answer->display->width, answer->display->height, answer->display->scale};
}

}  // namespace

std::string language_tag(std::string_view language) {
  std::string tag;
  for (char c : language) {
    // The cap counts kept characters, so dropped ones do not use it up. "en_GB!" becomes "enGB",
    // and each byte of a non-ASCII letter is dropped.
    if (tag.size() == 35) break;
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) tag += c;
  }
  return tag;
}

// Searches from the right, because a device name may hold the separator itself: "A · B · 44100 Hz
// · buffer 256" gives the device "A · B", the rate 44100 and the buffer 256.
std::optional<OutputFacts> output_facts(std::string_view text) {
  // Four bytes long, not three, as the dot takes two in UTF-8; the offsets below therefore use its
  // size().
  static constexpr std::string_view kSep = " \u00b7 ";
  const std::size_t buffer_at = text.rfind(kSep);
  if (buffer_at == std::string_view::npos) return std::nullopt;
  const std::size_t rate_at = text.substr(0, buffer_at).rfind(kSep);
  if (rate_at == std::string_view::npos) return std::nullopt;
  std::string_view rate = text.substr(rate_at + kSep.size(), buffer_at - rate_at - kSep.size());
  std::string_view buffer = text.substr(buffer_at + kSep.size());
  if (!rate.ends_with(" Hz") || !buffer.starts_with("buffer ")) return std::nullopt;
  auto hz = read_u32(rate.substr(0, rate.size() - 3));
  if (!hz) return std::nullopt;
  // The 7 skips "buffer ". A buffer that is not a number leaves just that field empty, while an
  // unreadable rate has already rejected the whole text.
  OutputFacts facts{std::string(text.substr(0, rate_at)), *hz, read_u32(buffer.substr(7))};
  return facts;
}

// Keys come out in the order they are set here, so moving a line changes the event's text. Unknown
// facts are left out, except the language, which becomes "unknown".
base::Json started_properties(const reports::Reports& machine, const std::optional<std::string>& language,
                              const Usage& usage, const std::optional<DisplayFacts>& display,
                              const std::optional<OutputFacts>& output, const std::vector<std::string>& words) {
  base::Json p = base::Json::object();
  p["model"] = machine.machine.model;
  p["chip"] = machine.machine.processor;
  p["memory"] = machine.machine.memory;
  p["language"] = language.value_or("unknown");
  p["previous_run"] = usage.previous.kind;
  if (usage.previous.version) p["previous_version"] = *usage.previous.version;
  if (display) {
    p["display_width"] = display->width;
    p["display_height"] = display->height;
    // JSON has no infinity or NaN, so such a scale is written as null.
    p["display_scale"] = std::isfinite(display->scale) ? base::Json(display->scale) : base::Json(nullptr);
  }
  if (output) {
    // A device name often carries its owner's name, so the personal words are taken out before it
    // is recorded.
    if (!output->device.empty()) p["output"] = redact_words(output->device, words);
    p["sample_rate"] = output->sample_rate;
    if (output->buffer_size) p["buffer_size"] = *output->buffer_size;
  }
  return p;
}

void interface_language(App& app, std::string_view language) {
  auto reports = app.state<reports::Reports>();
  auto usage = app.state<Usage>();
  const std::string tag = language_tag(language);
  // A tag with nothing left must not overwrite the language already kept, but the call still
  // counts as the first one below.
  if (!tag.empty()) {
    if (usage && usage->config_folder) reports::set_last_start_language(*usage->config_folder, tag);
    if (reports) {
      try {
        *reports->language.lock() = tag;
      } catch (const base::PoisonedLock&) {
      }
    }
  }
  // exchange sets the flag and returns its old value in one step, so of several calls just one
  // starts the events. It comes after the tag is stored so that the worker finds the language.
  if (usage && !usage->started.exchange(true)) start_session_events(app);
}

void start_session_events(App& app) {
  // The worker holds a reference, so the App must outlive it.
  base::runtime().spawn_blocking([&app] { run_session_events(app); });
}

void run_session_events(App& app) {
  auto usage = app.state<Usage>();
  auto sharing = app.state<Sharing>();
  auto reports = app.state<reports::Reports>();
  // Consent is checked before anything is gathered; without it the main loop is not even asked for
  // the display.
  if (!usage || !sharing || !reports || !sharing_snapshot(*sharing).usage_statistics) return;
  std::optional<DisplayFacts> display = ask_primary_display(app);
  std::optional<OutputFacts> output;
  std::optional<std::string> language;
  try {
    output = output_facts(*reports->audio_output.lock());
  } catch (const base::PoisonedLock&) {
  }
  try {
    language = *reports->language.lock();
  } catch (const base::PoisonedLock&) {
  }
  // Recorded before the library is looked at, so the early returns below can lose only "library".
  record_app_event(*usage, *sharing, "started",
                   started_properties(*reports, language, *usage, display, output, personal_words()));

  auto state = app.state<library::LibraryState>();
  if (!state) return;
  std::optional<library::LibraryCounts> counts;
  try {
    // The lock is held while the counts are read, as they use the open library's connection. Any
    // other state of the library leaves `counts` empty.
    auto locked = state->lock();
    if (*locked)
      if (auto* open = std::get_if<library::Library>(&**locked))
        if (auto read = library::count_library(open->connection)) counts = *read;
  } catch (const base::PoisonedLock&) {
    return;
  }
  if (!counts) return;
  record_app_event(*usage, *sharing, "library",
                   base::Json{{"tabs", counts->tabs},
                              {"exercises", counts->exercises},
                              {"routines", counts->routines},
                              {"presets", counts->presets},
                              {"progressions", counts->progressions},
                              {"folders", counts->folders}});
}

void usage_exit_steps(Usage& usage, Sharing& sharing, const std::optional<WindowSize>& measured,
                      std::chrono::milliseconds wait) {
  // One instant serves both the last stretch and the session length, so the two end at the same
  // moment.
  const SteadyTime now = std::chrono::steady_clock::now();
  // Closes the screen still open; done after "ended", its event would follow the one that closes
  // the session.
  record_screen_time(usage, sharing, {ScreenAction::Kind::Clear, {}}, now);
  std::uint64_t seconds = 0;
  try {
    seconds = seconds_since(*usage.session_start.lock(), now);
  } catch (const base::PoisonedLock&) {
  }
  std::optional<WindowSize> size = measured;
  // A size measured by the caller wins over the last one stored; with neither, "ended" carries no
  // window fields.
  if (!size) {
    try {
      size = *usage.window_size.lock();
    } catch (const base::PoisonedLock&) {
    }
  }
  base::Json properties = {{"seconds", seconds}};
  if (size) {
    properties["window_width"] = size->width;
    properties["window_height"] = size->height;
  }
  record_app_event(usage, sharing, "ended", properties);

  std::shared_ptr<UsageQueueEnd> queue = usage.queue();
  if (!queue) return;
  struct Reply {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
  };
  // Shared with the queue's reply, which may come after the wait below has run out and this
  // function has returned.
  auto reply = std::make_shared<Reply>();
  QueueMessage flush;
  flush.kind = QueueMessage::Kind::Flush;
  flush.reply = [reply] {
    {
      std::lock_guard<std::mutex> l(reply->mutex);
      reply->answered = true;
    }
    reply->done.notify_all();
  };
  // If the message was not taken no reply is coming, and waiting would only delay the exit.
  if (!queue->send(std::move(flush))) return;
  std::unique_lock<std::mutex> l(reply->mutex);
  // The deadline bounds the exit even if the queue never replies.
  reply->done.wait_until(l, std::chrono::steady_clock::now() + wait, [&] { return reply->answered; });
}

}  // namespace chordova::app::usage
