/*
 * Registers the playback commands with the dispatcher and fills in the audio steps of start-up.
 * The audio step opens the output and starts its threads; the later register step puts the same
 * Audio into the app's state, where each output command looks it up on every call. When no output
 * opens, the slot is registered holding null, so the commands exist all the same and answer with
 * the no-output failure. Choices of device and latency also receive the app's description sink and
 * an event sender.
 */
#include "app/playback/install.h"

#include <memory>
#include <utility>

#include "app/playback/audio.h"
#include "app/playback/engine_commands.h"
#include "app/playback/output_choice.h"
#include "app/playback/pack_commands.h"
#include "app/playback/output_start.h"
#include "app/playback/output_state.h"
#include "app/playback/json_readers.h"
#include "base/folders.h"
#include "base/panic.h"
#include "base/thread.h"
#include "platform/audio/pulse_layer.h"

namespace chordova::app::playback {
namespace {

constexpr std::array<std::string_view, 2> kDeviceFields = {"id", "name"};

// The returned function holds the app by reference, so the app must outlive whatever keeps it, the
// audio threads included.
EventOut events_of(App& app) {
  return [&app](std::string_view event, const Json& payload) { app.emit(event, payload); };
}

const OutputDescriptionSink* sink_of(const App& app) { return app.state<OutputDescriptionSink>().get(); }

// Null in two cases: the slot is not registered yet, or it was registered empty because no output
// opened.
Audio* audio_of(const Call& call) {
  auto slot = call.app.state<AudioSlot>();
  return slot ? slot->audio.get() : nullptr;
}

void install_output_commands(Dispatcher& d) {
  const std::vector<StateParam> audio = {state_param<AudioSlot>("audio")};
  d.set_handler(
      "audio_output",
      [](Call& c) {
        Audio* a = audio_of(c);
        if (a == nullptr) return Answer::failure(std::string(kNoAudioOutput));
        return Answer::success(current_output(*a));
      },
      audio);
  d.set_handler(
      "audio_choose_device",
      [](Call& c) {
        // The argument is read first, as the dispatcher reads the others.
        std::optional<engine::DeviceJson> device;
        // An absent argument leaves device empty, which clears the remembered device so that the
        // default plays.
        if (c.args.has("device")) {
          // A repeated id or name is refused before the value is read, so it wins over a type
          // error in the same argument.
          if (auto repeated = repeated_field_text(c.args.repeated_field("device"), kDeviceFields))
            c.args.invalid("device", *repeated);
          auto read = read_device(c.args.value("device"));
          // invalid is relied on not to return, since the next line dereferences read without a
          // further check.
          if (!read) c.args.invalid("device", read.error());
          device = std::move(*read);
        }
        Audio* a = audio_of(c);
        if (a == nullptr) return Answer::failure(std::string(kNoAudioOutput));
        return Answer::success(choose_device(*a, std::move(device), sink_of(c.app), events_of(c.app)));
      },
      audio);
  d.set_handler(
      "audio_choose_latency",
      [](Call& c) {
        Audio* a = audio_of(c);
        if (a == nullptr) return Answer::failure(std::string(kNoAudioOutput));
        return Answer::success(choose_latency(*a, c.args.u32("bufferFrames"), sink_of(c.app), events_of(c.app)));
      },
      audio);
}

}  // namespace

void install_playback(Dispatcher& dispatcher, StartupHooks& hooks) {
  install_engine_commands(dispatcher);
  install_output_commands(dispatcher);
  install_pack_commands(dispatcher);

  // Made at the audio step, registered later at its own step.
  auto opened = std::make_shared<std::shared_ptr<Audio>>();
  // Both hooks copy the outer pointer and so share one cell; copying the inner one would freeze
  // the null it holds now.
  hooks.audio_output = [opened](SetupContext& context) {
    std::shared_ptr<platform::audio::DeviceLayer> layer = platform::audio::open_pulse_layer();
    const OutputDescriptionSink* sink = sink_of(context.app);
    *opened = open_audio_at_start(std::move(layer), context.folders.data, sink);
    // A missing output does not stop start-up, whereas a thread that cannot be started ends in the
    // panic below.
    if (!*opened) return;
    try {
      start_audio_threads(*opened, base::resource_folder(), events_of(context.app), sink);
    } catch (const base::SpawnError& e) {
      base::panic(e.what());
    }
  };
  // Has to run after the audio step, or the slot would be registered with null.
  hooks.register_audio = [opened](SetupContext& context) {
    context.app.manage(std::make_shared<AudioSlot>(AudioSlot{*opened}));
  };
  // The step already in the hook is moved out and run first, so it is extended and not replaced.
  Step packs = std::move(hooks.sound_packs);
  hooks.sound_packs = [packs = std::move(packs)](SetupContext& context) {
    if (packs) packs(context);
    start_beats_kit_loader(context.app);
    context.app.manage(std::make_shared<NewestLoad>());
  };
}

}  // namespace chordova::app::playback
