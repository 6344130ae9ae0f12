// The frame of each usage session: the interface's language and the opening
// events ("started", "library"), and the usage steps of the exit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/usage/sharing.h"
#include "app/usage/usage.h"
#include "base/strict_json.h"

namespace chordova::app::reports {
struct Reports;
}

namespace chordova::app::usage {

inline constexpr std::chrono::seconds kFlushWait{2};

// Only "-", digits and ASCII letters, at most 35 of them.
std::string language_tag(std::string_view language);

// The output's name, rate and buffer size read back from the report state's
// audio text ("{} · {} Hz · buffer {}"); none for "none" or another form.
struct OutputFacts {
  std::string device;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_size;
};
std::optional<OutputFacts> output_facts(std::string_view audio_text);

struct DisplayFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1;
};

// "started"'s properties, in their order.
base::Json started_properties(const reports::Reports& machine, const std::optional<std::string>& language,
                              const Usage& usage, const std::optional<DisplayFacts>& display,
                              const std::optional<OutputFacts>& output, const std::vector<std::string>& words);

// The command: keeps the tag, and the first call of a run starts the
// session's opening events.
void interface_language(App& app, std::string_view language);

// On a blocking worker; returns at once.
void start_session_events(App& app);
// Records "started" and "library" when the player agrees.
void run_session_events(App& app);

// The exit's usage steps: the last stretch, "ended", and the queue's flush,
// waited for at most kFlushWait.
void usage_exit_steps(Usage& usage, Sharing& sharing, const std::optional<WindowSize>& measured,
                      std::chrono::milliseconds wait = kFlushWait);

}  // namespace chordova::app::usage
