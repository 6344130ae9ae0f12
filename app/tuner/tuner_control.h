// The tuner in the program: its control record registered at start-up with
// the PulseAudio input layer and the main window's state, its commands, and
// the end of a tuner use that records the usage event "tuned".
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "platform/audio/device.h"
#include "tuner/tuner_control.h"

namespace chordova::app::tuner {

using TunerControl = chordova::tuner::TunerControl;

// How long the control thread waits for the main loop's answer about the
// window; at exit the loop no longer answers, and the window counts as not shown.
inline constexpr std::chrono::milliseconds kWindowQueryLimit{1000};

// Whether window "main" exists, is visible and is not minimised, asked on the
// main loop (directly when called there).
bool main_window_shown(App& app, std::chrono::milliseconds limit = kWindowQueryLimit);

// Builds the control record on `layer` with audio-input.json in `data_folder`,
// registers it and starts its thread.
std::shared_ptr<TunerControl> start_tuner(App& app, const std::optional<std::filesystem::path>& data_folder,
                                          std::shared_ptr<platform::audio::DeviceLayer> layer);

// Ends the tuner use: turns the tuner off and records "tuned". Nothing when
// the tuner is off or not registered; never fails.
void record_tuner_session(App& app);

// The four tuner commands and the start-up step.
void install_tuner(Dispatcher& dispatcher, StartupHooks& hooks);

}  // namespace chordova::app::tuner
