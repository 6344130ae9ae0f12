/*
 * Connects the usage code to the app. install_usage registers the commands the interface calls and
 * adds the start of the queue to the background reporting hook. The queue then runs on its own
 * detached thread and calls spawn_usage_sender when a batch should go out. Work that needs a state
 * the app does not have is left undone.
 */
#include "app/usage/install.h"

#include "app/reports/reports.h"
#include "app/usage/build_settings.h"
#include "app/usage/check.h"
#include "app/usage/consent.h"
#include "app/usage/posthog.h"
#include "app/usage/process.h"
#include "app/usage/queue.h"
#include "app/usage/sender.h"
#include "app/usage/session.h"
#include "base/task_runtime.h"
#include "base/thread.h"

namespace chordova::app::usage {

// The states are looked up when the task runs, not when it is asked for. The task holds only a
// reference to the app, so the app must outlive it.
void spawn_usage_sender(App& app) {
  base::runtime().spawn_blocking([&app] {
    auto usage = app.state<Usage>();
    auto sharing = app.state<Sharing>();
    auto reports = app.state<reports::Reports>();
    if (!usage || !sharing || !reports) return;
    send_usage_batches(*usage, *sharing, usage_context(*reports));
  });
}

void start_usage_queue(App& app) {
  auto usage = app.state<Usage>();
  auto sharing = app.state<Sharing>();
  // Without a folder no queue is started.
  if (!usage || !sharing || !usage->folder) return;
  auto channel = std::make_shared<UsageChannel>();
  // The channel goes into Usage before the thread exists. If it is not taken, no thread is
  // started.
  if (!usage->fill_queue(UsageChannel::open(channel))) return;
  QueueSetup setup;
  setup.channel = channel;
  setup.sharing = sharing;
  setup.folder = *usage->folder;
  App* handle = &app;
  setup.spawn_sender = [handle] { spawn_usage_sender(*handle); };
  // The setup is moved into the thread and from there into the queue, which is why the lambda is
  // mutable.
  base::spawn_detached("usage", base::kDetachedThreadStack, [setup = std::move(setup)]() mutable {
    run_usage_queue(std::move(setup));
  });
}

// The handlers use their states without a null check, and each such state is named in the
// handler's state_param list. A handler that comes to need another state should list it too.
void install_usage(Dispatcher& dispatcher, StartupHooks& hooks) {
  dispatcher.set_handler(
      "sharing_state",
      [](Call& call) { return app::Answer::success(serialize_sharing_state(sharing_snapshot(*call.app.state<Sharing>()))); },
      {state_param<Sharing>("sharing")});
  dispatcher.set_handler("sharing_open_notice", [](Call&) {
    // A failure to open the notice goes back to the interface as the error's text.
    if (auto error = open_externally(kPrivacyNoticeAddress)) return app::Answer::failure(*error);
    return app::Answer::success(nullptr);
  });
  dispatcher.set_handler(
      "sharing_answer",
      [](Call& call) {
        App& app = call.app;
        auto usage = app.state<Usage>();
        // The context holds plain references and lives only for this call; usage is kept in a
        // local because several fields are read from it.
        ConsentContext context{*app.state<Sharing>(), *app.state<reports::ErrorReports>(), *usage,
                               usage->config_folder, usage->app_version, [&app] { start_session_events(app); }};
        return app::Answer::success(
            sharing_answer(context, call.args.opt_flag("errorReports"), call.args.opt_flag("usageStatistics")));
      },
      {state_param<Sharing>("sharing"), state_param<reports::ErrorReports>("errorReports"),
       state_param<Usage>("usage")});
  dispatcher.set_handler(
      "usage_event",
      [](Call& call) {
        const base::Json& props = call.args.value("props");
        check_usage_event(*call.app.state<Usage>(), *call.app.state<Sharing>(), call.args.text("name"),
                          props.is_object() ? props : base::Json::object(), call.args.opt_text("screen"));
        // Success even when the event was refused or dropped: the interface is not told, and a
        // refusal shows only in the log.
        return app::Answer::success(nullptr);
      },
      {state_param<Usage>("usage"), state_param<Sharing>("sharing")});
  dispatcher.set_handler(
      "usage_screen",
      [](Call& call) {
        const std::string screen = call.args.text("screen");
        // An unknown screen is ignored without a log line, unlike in usage_event.
        if (usage_catalogue().knows_screen(screen))
          record_screen_time(*call.app.state<Usage>(), *call.app.state<Sharing>(),
                             {ScreenAction::Kind::Show, screen});
        return app::Answer::success(nullptr);
      },
      {state_param<Usage>("usage"), state_param<Sharing>("sharing")});
  dispatcher.set_handler("interface_language", [](Call& call) {
    interface_language(call.app, call.args.text("language"));
    return app::Answer::success(nullptr);
  });

  // The hook holds one step, so the earlier one is taken out and called first by the new one.
  // Assigning without this would lose it.
  Step earlier = std::move(hooks.background_reporting);
  hooks.background_reporting = [earlier = std::move(earlier)](SetupContext& context) {
    if (earlier) earlier(context);
    start_usage_queue(context.app);
  };
}

}  // namespace chordova::app::usage
