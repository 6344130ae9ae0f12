/*
 * Connects the tuner core to the running program. start_tuner fills a TunerPlatform with callbacks
 * into the App, registers the control record as app state and starts its thread; the command
 * handlers later reach the same record through that state. States and readings leave as the events
 * "tuner-state" and "tuner-reading". Stopping goes through record_tuner_session, which ends the
 * use and turns it into a usage event.
 */
#include "app/tuner/tuner_control.h"

#include <future>
#include <string>

#include <fmt/format.h>

#include "app/on_main.h"
#include "app/usage/check.h"
#include "app/usage/usage.h"
#include "platform/audio/pulse_layer.h"

namespace chordova::app::tuner {
namespace core = chordova::tuner;

namespace {

// With no host, or when the state query throws, the window counts as not shown, so that exception
// does not reach the main loop.
bool shown_now(App& app) {
  platform::Host* host = app.host();
  if (!host) return false;
  try {
    const platform::WindowState state = host->main_window_state();
    return state.exists && state.visible && !state.minimised;
  } catch (...) {
    return false;
  }
}

// A 32-bit reading as the shortest decimal that reads back as it.
base::Json reading_json(std::optional<float> hz) {
  if (!hz) return nullptr;
  // Going through the text hides the float's binary error: 440.1f is sent as 440.1, while a direct
  // cast to double would send about 440.1000061.
  return base::Json{{"hz", std::stod(fmt::format("{}", *hz))}};
}

std::shared_ptr<TunerControl> control_of(const Call& call) { return call.app.state<TunerControl>(); }

}  // namespace

bool main_window_shown(App& app, std::chrono::milliseconds limit) {
  // Posting to the main thread and then waiting on it would block until the limit, so there the
  // window is asked directly.
  if (on_main_thread()) return shown_now(app);
  // The task shares ownership of the promise, because it may still run after this call has given
  // up waiting and returned.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> shown = answer->get_future();
  App* handle = &app;
  if (!app.post_to_main([answer, handle] { answer->set_value(shown_now(*handle)); })) return false;
  if (shown.wait_for(limit) != std::future_status::ready) return false;
  try {
    return shown.get();
  } catch (const std::future_error&) {
    return false;  // the loop dropped the query unanswered
  }
}

std::shared_ptr<TunerControl> start_tuner(App& app, const std::optional<std::filesystem::path>& data_folder,
                                          std::shared_ptr<platform::audio::DeviceLayer> layer) {
  // The callbacks below keep this plain pointer, so the App has to outlive their last call.
  App* handle = &app;
  core::TunerPlatform platform;
  platform.layer = std::move(layer);
  // Linux asks no permission for the microphone.
  platform.access = [] { return std::string("allowed"); };
  platform.window_shown = [handle] { return main_window_shown(*handle); };
  platform.emit_state = [handle](const core::TunerStateJson& state) {
    handle->emit("tuner-state", core::serialize_tuner_state(state));
  };
  platform.emit_reading = [handle](std::optional<float> hz) { handle->emit("tuner-reading", reading_json(hz)); };
  std::optional<std::filesystem::path> saved;
  if (data_folder) saved = *data_folder / std::string(core::kSavedInputFile);
  auto control = std::make_shared<TunerControl>(std::move(platform), std::move(saved));
  app.manage(control);
  core::start_tuner_thread(control);
  return control;
}

void record_tuner_session(App& app) {
  std::shared_ptr<TunerControl> control = app.state<TunerControl>();
  if (!control) return;
  try {
    control->end_use([&app](const core::TunedUse& use) {
      auto usage = app.state<usage::Usage>();
      auto sharing = app.state<usage::Sharing>();
      // Unless both records are registered, no usage event is made.
      if (!usage || !sharing) return;
      base::Json properties = {{"seconds", use.seconds}, {"state", use.state}, {"input", use.input}};
      if (use.device) properties["device"] = *use.device;
      usage::check_usage_event(*usage, *sharing, "tuned", std::move(properties), std::string("tuner"));
    });
  } catch (...) {
  }
}

void install_tuner(Dispatcher& dispatcher, StartupHooks& hooks) {
  // The commands that work on the control record declare it; "tuner_open_settings" touches no
  // state and declares none.
  const std::vector<StateParam> states = {state_param<TunerControl>("control")};
  dispatcher.set_handler(
      "tuner_start", [](Call& call) { return Answer::success(core::serialize_tuner_state(control_of(call)->start())); },
      states);
  dispatcher.set_handler(
      "tuner_stop",
      [](Call& call) {
        // Exceptions from ending or recording the use are swallowed in there, so the answer is
        // still null.
        record_tuner_session(call.app);
        return Answer::success(nullptr);
      },
      states);
  dispatcher.set_handler(
      "tuner_choose_input",
      [](Call& call) {
        auto answer = control_of(call)->choose_input(call.args.opt_text("id"));
        if (!answer) return Answer::failure(answer.error());
        return Answer::success(core::serialize_tuner_state(*answer));
      },
      states);
  // The system opens no microphone settings here: access is always allowed.
  dispatcher.set_handler("tuner_open_settings", [](Call&) { return Answer::success(nullptr); });

  hooks.tuner = [](SetupContext& context) {
    platform::audio::PulseOptions options;
    options.client_name = "Chordova tuner";
    start_tuner(context.app, context.folders.data, platform::audio::open_pulse_layer(options));
  };
}

}  // namespace chordova::app::tuner
