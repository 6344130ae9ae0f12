#include "app/shell_startup.h"

#include <memory>

#include "app/marketplace/marketplace.h"
#include "app/menu.h"
#include "app/open_panel_command.h"
#include "app/opened_files.h"
#include "app/previous_run.h"
#include "app/release_notes.h"
#include "app/reports/reports.h"
#include "app/tab_text_encoding.h"
#include "app/tuner/tuner_control.h"
#include "app/updates/whats_new.h"
#include "app/window_state.h"
#include "base/thread.h"
#include "base/time.h"

namespace chordova::app {
namespace {

// What the two steps of the previous run hand each other.
struct PreviousRunSteps {
  std::optional<PreviousRunStart> start;
};

void register_reports(SetupContext& context) {
  auto reports = std::make_shared<reports::Reports>();
  reports->version = context.version;
  reports->machine = {context.facts.os_version, context.facts.model, context.facts.processor, context.facts.memory};
  reports->log_folder = context.folders.log;
  context.app.manage(reports);
}

void start_window_saving(SetupContext& context) {
  auto channel = std::make_shared<SaveChannel>();
  App* app = &context.app;
  const auto data = context.folders.data;
  // The host is looked up at each save: it is detached as the run ends.
  base::spawn_detached("", base::kDetachedThreadStack, [channel, app, data] {
    save_window_state_debounced(*channel, [app, data] {
      platform::Host* host = app->host();
      if (!data || !host) return;
      host->post_to_main([app, data] {
        if (platform::Host* on_main = app->host()) save_window_state_on_main(*on_main, *data);
      });
    });
  });
  context.app.manage(std::make_shared<WindowSaveSignal>(WindowSaveSignal{channel}));
}

}  // namespace

void install_shell(Dispatcher& dispatcher, StartupHooks& hooks) {
  install_menu_commands(dispatcher);
  install_open_panel_commands(dispatcher);
  install_tab_text_encoding(dispatcher);
  dispatcher.set_handler(
      "crash_pending",
      [](Call& call) {
        try {
          return Answer::success(reports::pending_crash_json(*call.app.state<reports::PendingCrash>()->record.lock()));
        } catch (const base::PoisonedLock&) {
          return Answer::success(nullptr);
        }
      },
      {state_param<reports::PendingCrash>("pending")});
  dispatcher.set_handler(
      "crash_dismiss",
      [](Call& call) {
        try {
          call.app.state<reports::PendingCrash>()->record.lock()->reset();
        } catch (const base::PoisonedLock&) {
        }
        return Answer::success(nullptr);
      },
      {state_param<reports::PendingCrash>("pending")});

  hooks.marketplace = [](SetupContext& context) { context.app.manage(marketplace::make_marketplace(context.version)); };
  hooks.reports = register_reports;

  auto previous = std::make_shared<PreviousRunSteps>();
  hooks.previous_run = [previous](SetupContext& context) {
    const auto now = static_cast<std::uint64_t>(base::unix_millis_now());
    previous->start = settle_previous_run_start(context.folders.log, context.folders.data, context.version, now);
  };
  hooks.previous_run_states = [previous](SetupContext& context) {
    if (!previous->start) return;
    const usage::AnalyticsTarget target = usage::analytics_target();
    std::optional<std::filesystem::path> crash_folder;
    if (context.folders.log) crash_folder = *context.folders.log / "crash-reports";
    const PreviousRunOutcome outcome = settle_previous_run(*previous->start, crash_folder, target);
    register_previous_run_states(context.app, *previous->start, outcome, target, context.version,
                                 context.facts.os_version);
    previous->start.reset();
  };
  tuner::install_tuner(dispatcher, hooks);
  hooks.menu = [](SetupContext& context) {
    platform::AboutInfo about{"Chordova", context.version, "", {}};
    return build_menu(context.app, context.host, about);
  };
  hooks.window_state = start_window_saving;
  hooks.release_notes = [](SetupContext& context) {
    context.app.manage(settle_release_notes(context.folders.data, context.version));
  };
}

}  // namespace chordova::app
