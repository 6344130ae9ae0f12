#include "app/startup.h"

#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/features.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/thread.h"
#include "platform/crash/crash_handler.h"

namespace chordova::app {
namespace {

constexpr const char* kTarget = "chordova_lib";

// A failing step leaves its feature absent. A thread that cannot be started
// is fatal, as everywhere else, and so is a panic: it is a defect of the
// program, and a panic on the main thread ends it.
void run_step(const char* name, const Step& step, SetupContext& context) {
  if (!step) return;
  try {
    step(context);
  } catch (const base::SpawnError&) {
    throw;
  } catch (const base::Panic&) {
    throw;
  } catch (const std::exception& e) {
    base::log_error(kTarget, "start-up step {} failed: {}", name, e.what());
  }
}

}  // namespace

std::string startup_line(std::string_view version, const MachineFacts& facts) {
  return fmt::format("Chordova {} on {}, {}, {}, {}", version, facts.os_text(), facts.model, facts.processor,
                     facts.memory);
}

std::optional<std::string> setup_app(SetupContext& context, const StartupHooks& hooks) {
  // 1. The main window; nothing else runs without it.
  if (auto error = context.host.create_main_window(context.window)) return error;

  // 2. The panic record and the crash handler need the log folder.
  if (context.folders.log) {
    base::install_panic_hook(*context.folders.log, context.version);
    platform::crash::install_crash_handler(*context.folders.log / "crash-reports", context.version);
  }

  // 3, 4. What machine this runs on.
  context.facts = read_machine_facts();
  base::log_info(kTarget, "{}", startup_line(context.version, context.facts));

  // 5. Optional features: none in this build.
  auto features = std::make_shared<Features>();
  base::log_info("chordova_lib::features", "features: {}",
                 features->names.empty() ? std::string("none") : fmt::format("{}", fmt::join(features->names, ", ")));
  context.app.manage(features);

  run_step("marketplace", hooks.marketplace, context);
  run_step("reports", hooks.reports, context);
  run_step("audio output", hooks.audio_output, context);
  run_step("previous run", hooks.previous_run, context);
  run_step("previous run states", hooks.previous_run_states, context);
  run_step("background reporting", hooks.background_reporting, context);
  run_step("audio state", hooks.register_audio, context);
  run_step("tuner", hooks.tuner, context);
  run_step("library", hooks.library, context);
  run_step("sound packs", hooks.sound_packs, context);

  if (hooks.menu) {
    try {
      if (auto error = hooks.menu(context)) return error;
    } catch (const base::SpawnError&) {
      throw;
    } catch (const base::Panic&) {
      throw;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

  run_step("window state", hooks.window_state, context);
  run_step("updates", hooks.updates, context);
  run_step("release notes", hooks.release_notes, context);
  run_step("update loop", hooks.update_loop, context);
  return std::nullopt;
}

}  // namespace chordova::app
