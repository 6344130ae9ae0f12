/*
 * Registers the shell's commands and fills its start-up hooks; the hooks only run later, when
 * setup_app calls them in its own order. The steps for the previous run share one
 * PreviousRunSteps: the first settles the start, the second registers states from it and keeps
 * what the report task needs, and the third passes that to a blocking worker. Error reports from
 * the interface and from the previous run both go through with_report_sources, which needs the
 * report states to be registered. Window saving runs on a detached thread that posts each save to
 * the main thread.
 */
#include "app/shell_startup.h"

#include <memory>

#include "app/marketplace/marketplace.h"
#include "app/menu.h"
#include "app/open_panel_command.h"
#include "app/opened_files.h"
#include "app/previous_run.h"
#include "app/report_commands.h"
#include "app/release_notes.h"
#include "app/reports/error_reports.h"
#include "app/reports/relay.h"
#include "app/reports/report_text.h"
#include "app/reports/reports.h"
#include "app/usage/words.h"
#include "base/task_runtime.h"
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
  // Set by the previous_run step and cleared by previous_run_states. When it is empty, the second
  // step registers nothing.
  std::optional<PreviousRunStart> start;
  std::optional<reports::PendingRecord> to_report;  // for the error-report task
  // Kept apart from start, which is already cleared when the report task is set up.
  std::optional<std::string> previous_language;
};

// Runs `work` on a blocking worker with the error-report sources, when the
// states are registered.
template <class Work>
void with_report_sources(App& app, Work work) {
  // Calls work directly on the caller's thread; background_reporting moves to a blocking worker
  // before it comes here. If one of the three states is absent, work is not called.
  auto store = app.state<reports::ErrorReports>();
  auto sharing = app.state<usage::Sharing>();
  auto reports = app.state<reports::Reports>();
  if (!store || !sharing || !reports) return;
  const reports::RecordSources sources{*store, *sharing, *reports, usage::personal_words(),
                                       reports::home_folder_text()};
  work(sources);
}

// Copies the machine facts, so it has to run after setup_app has read them into the context.
void register_reports(SetupContext& context) {
  auto reports = std::make_shared<reports::Reports>();
  reports->version = context.version;
  reports->machine = {context.facts.os_version, context.facts.model, context.facts.processor, context.facts.memory};
  reports->log_folder = context.folders.log;
  context.app.manage(reports);
}

// Window changes reach the saving thread through a channel shared with WindowSaveSignal. The
// thread outlives this call, so it captures the app's address and a copy of the data folder and
// not the context itself.
void start_window_saving(SetupContext& context) {
  auto channel = std::make_shared<SaveChannel>();
  App* app = &context.app;
  const auto data = context.folders.data;
  // The host is looked up at each save: it is detached as the run ends.
  base::spawn_detached("", base::kDetachedThreadStack, [channel, app, data] {
    save_window_state_debounced(*channel, [app, data] {
      platform::Host* host = app->host();
      if (!data || !host) return;
      // The window state is read and written on the main thread; the saving thread only decides
      // when.
      host->post_to_main([app, data] {
        save_unsaved_window_state(*app, *data);
      });
    });
  });
  context.app.manage(std::make_shared<WindowSaveSignal>(WindowSaveSignal{channel}));
}

}  // namespace

// Most hooks are assigned outright and replace what was there, while background_reporting keeps
// the earlier step and runs it first. Installers that extend one of these hooks must therefore
// come after this call.
void install_shell(Dispatcher& dispatcher, StartupHooks& hooks) {
  install_menu_commands(dispatcher);
  install_open_panel_commands(dispatcher);
  install_tab_text_encoding(dispatcher);
  dispatcher.set_handler(
      "crash_pending",
      [](Call& call) {
        // A poisoned lock is answered with null, so the interface gets a normal answer and not a
        // failed call.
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
        // Dismissing succeeds even when the lock is poisoned; the record is then left as it is.
        try {
          call.app.state<reports::PendingCrash>()->record.lock()->reset();
        } catch (const base::PoisonedLock&) {
        }
        return Answer::success(nullptr);
      },
      {state_param<reports::PendingCrash>("pending")});
  dispatcher.set_handler(
      "error_report",
      [](Call& call) {
        auto error = reports::read_interface_error(call.args.value_with_repeats("error"));
        // This call must not return, because the handler goes on to move the value out of error.
        if (!error) call.args.invalid("error", error.error());
        with_report_sources(call.app, [&](const reports::RecordSources& sources) {
          // The clock value is held at zero or above before the cast: -5 would otherwise turn into
          // 18446744073709551611.
          reports::take_interface_error(sources, std::move(*error), static_cast<std::uint64_t>(
                                                                        std::max<std::int64_t>(0, base::unix_millis_now())));
        });
        return Answer::success(nullptr);
      },
      {state_param<reports::ErrorReports>("errorReports"), state_param<usage::Sharing>("sharing"),
       state_param<reports::Reports>("reports")});

  dispatcher.set_handler(
      "feature_request_send",
      [](Call& call) {
        auto usage = call.app.state<usage::Usage>();
        auto sent = reports::feature_request_send({call.args.text("description"), call.args.text("email")},
                                                  usage->config_folder, *call.app.state<reports::Reports>(),
                                                  usage::api_address());
        if (!sent) return Answer::failure_value(reports::serialize_report_error(sent.error()));
        return Answer::success(nullptr);
      },
      {state_param<usage::Usage>("usage"), state_param<reports::Reports>("reports")});

  install_report_commands(dispatcher);

  hooks.marketplace = [](SetupContext& context) { context.app.manage(marketplace::make_marketplace(context.version)); };
  hooks.reports = register_reports;

  // Shared by pointer because the hooks are std::function objects: copies of the three closures
  // still see the same record.
  auto previous = std::make_shared<PreviousRunSteps>();
  hooks.previous_run = [previous](SetupContext& context) {
    const auto now = static_cast<std::uint64_t>(base::unix_millis_now());
    previous->start = settle_previous_run_start(context.folders.log, context.folders.data, context.version, now);
  };
  hooks.previous_run_states = [previous](SetupContext& context) {
    // Also the case when the previous_run step threw, since setup_app logs that and goes on.
    if (!previous->start) return;
    const usage::AnalyticsTarget target = usage::analytics_target();
    std::optional<std::filesystem::path> crash_folder;
    // Must stay the same folder that setup_app gives to the crash handler, or crashes of the
    // previous run are not found.
    if (context.folders.log) crash_folder = *context.folders.log / "crash-reports";
    const PreviousRunOutcome outcome = settle_previous_run(*previous->start, crash_folder, target);
    register_previous_run_states(context.app, *previous->start, outcome, target, context.version,
                                 context.facts.os_version);
    previous->to_report = outcome.to_report;
    if (previous->start->previous) previous->previous_language = previous->start->previous->language;
    previous->start.reset();
  };
  // Taken out before the hook is assigned again, so a step set earlier is kept. It may be empty,
  // which the new step checks.
  Step earlier_reporting = std::move(hooks.background_reporting);
  hooks.background_reporting = [previous, earlier_reporting](SetupContext& context) {
    if (earlier_reporting) earlier_reporting(context);
    App* app = &context.app;
    // The task holds a plain pointer to the app, so the app must outlive it. The report time is
    // taken when the task runs, not when it is queued.
    base::runtime().spawn_blocking(
        [app, pending = std::move(previous->to_report), language = previous->previous_language]() mutable {
          with_report_sources(*app, [&](const reports::RecordSources& sources) {
            reports::run_error_report_task(sources, std::move(pending), language,
                                           static_cast<std::uint64_t>(std::max<std::int64_t>(0, base::unix_millis_now())));
          });
        });
  };
  tuner::install_tuner(dispatcher, hooks);
  // An error text returned here makes setup_app fail, unlike the other steps, whose exceptions are
  // logged.
  hooks.menu = [](SetupContext& context) {
    return build_menu(context.app, context.host, about_info(context.version));
  };
  hooks.window_state = start_window_saving;
  hooks.release_notes = [](SetupContext& context) {
    context.app.manage(settle_release_notes(context.folders.data, context.version));
  };
}

}  // namespace chordova::app
