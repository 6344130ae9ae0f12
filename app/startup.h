// The start-up sequence the host runs once on the main loop before it serves
// any request: the main window, the panic record, the start-up log line, the
// features, then the steps of the later subsystems in their fixed order.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/machine_facts.h"
#include "base/folders.h"
#include "platform/host/host.h"

namespace chordova::app {

struct SetupContext {
  platform::Host& host;
  App& app;
  Dispatcher& dispatcher;
  base::Folders folders;  // folders.log is the log folder, absent without a home
  platform::WindowConfig window;
  std::string version;
  MachineFacts facts;  // filled by setup_app before the later steps run
};

using Step = std::function<void(SetupContext&)>;
using FallibleStep = std::function<std::optional<std::string>(SetupContext&)>;

// The steps owned by later subsystems, in the order setup_app runs them. An
// empty step is skipped. A step's exception is logged and start-up goes on,
// except the menu, whose error text fails setup.
struct StartupHooks {
  Step marketplace;           // build the marketplace client, register Marketplace
  Step reports;               // register Reports with the machine facts
  Step audio_output;          // open the saved output; bank loader, heard-position emitter, watcher
  Step previous_run;          // the panic record of the previous run, consent, last start
  Step previous_run_states;   // crash pick-up; register PendingCrash, Sharing, ErrorReports, Usage
  Step background_reporting;  // the error-report task and the usage queue thread
  Step register_audio;        // register Audio, present or absent
  Step tuner;                 // saved input, TunerControl, the tuner's control thread
  Step library;               // open the practice library, register LibraryState
  Step sound_packs;           // register Sounds, drum-beat kit loader, NewestLoad
  FallibleStep menu;          // build and set the menu, register its item states
  Step window_state;          // window-save thread, register WindowSaveSignal
  Step updates;               // register Updates
  Step release_notes;         // settle the notes owed, register WhatsNew
  Step update_loop;           // start the update loop
};

// Nothing, or the error that stops the program ("Failed to setup app: {}").
std::optional<std::string> setup_app(SetupContext& context, const StartupHooks& hooks);

// "Chordova 0.9.0 on Linux 12, model, processor, 16 GB"
std::string startup_line(std::string_view version, const MachineFacts& facts);

}  // namespace chordova::app
