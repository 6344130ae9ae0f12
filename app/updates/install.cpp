/*
 * Wires the update check and the release notes into the app. The first start-up hook builds the
 * Updates state around a set of callbacks and hands it to the App; the second starts a detached
 * thread that runs the loop over it, and does nothing if that state has not been managed yet, so
 * the order of the hooks matters. The command handlers look their state up at call time.
 * Release-notes commands go to a blocking worker and answer later, while the others answer before
 * they return.
 */
#include "app/updates/install.h"

#include <thread>

#include "app/run_events.h"
#include "app/updates/feed_check.h"
#include "app/updates/notes.h"
#include "app/updates/update_check.h"
#include "app/version.h"
#include "base/task_runtime.h"
#include "base/thread.h"
#include "platform/updater/process.h"

namespace chordova::app::updates {

// A successful restart does not come back from restart_process, so whatever it returns is logged
// as the failure without a test. The exit steps have to run first for the same reason.
void restart_now(App& app, const std::optional<std::filesystem::path>& data_folder, bool run_exit) {
  if (run_exit) run_exit_steps(app, data_folder);
  std::optional<std::filesystem::path> versions;
  if (data_folder) versions = *data_folder / "versions";
  const std::string failure = platform::updater::restart_process(versions, kVersion);
  base::log_error(kUpdatesTarget, "Restarting failed: {}", failure);
}

void install_updates(Dispatcher& dispatcher, StartupHooks& hooks) {
  hooks.updates = [](SetupContext& context) {
    App& app = context.app;
    FeedSettings settings;
    settings.config_folder = context.folders.data;
    if (context.folders.data) settings.versions_folder = *context.folders.data / "versions";
    settings.host_base = update_host_base();
    settings.pubkey = updater_pubkey();
    settings.running_version = context.version;
    const auto data = context.folders.data;
    UpdateEnv env;
    env.emit_state = [&app](const base::Json& state) { app.emit("update-state", state); };
    env.spawn = [](std::function<void()> task) { base::runtime().spawn_blocking(std::move(task)); };
    // The settings are copied in, since this runs long after the hook's context. Updates is looked
    // up on each check because it does not exist yet: it is built from this very env further down.
    env.check = [&app, settings] {
      if (auto updates = app.state<Updates>()) check_update_feed(*updates, settings);
    };
    env.wait = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); };
    // The restart is marked before the main loop is asked to quit, so the mark is in place when
    // the loop ends. Only if the request can't be posted does this thread run the exit steps and
    // restart by itself.
    env.restart = [&app, data] {
      platform::updater::mark_restart();
      const bool asked = app.post_to_main([&app] {
        if (auto* host = app.host()) host->quit(0);
      });
      if (!asked) restart_now(app, data, true);
    };
    app.manage(std::make_shared<Updates>(std::move(env)));
  };
  hooks.update_loop = [](SetupContext& context) {
    auto updates = context.app.state<Updates>();
    if (!updates) return;
    // The shared pointer is captured by value and keeps Updates alive for as long as the detached
    // thread runs.
    base::spawn_detached("updates", base::kDetachedThreadStack, [updates] { update_loop(*updates); });
  };

  // The release notes: network work on a blocking worker, answered when it ends.
  auto notes_task = [](auto body) {
    return [body](Call& call) {
      auto state = call.app.state<WhatsNew>();
      auto reply = std::make_shared<Reply>(call.defer());
      // The worker holds the state and the deferred reply, not the Call, because the handler has
      // returned Answer::later() by then. Reply sits in a shared pointer so that the task can be
      // copied.
      base::runtime().spawn_blocking([state, body, reply] {
        Feed feed{update_host_base(), build_https_client(30)};
        auto answer = body(*state, feed);
        if (answer) {
          reply->answer(Answer::success(std::move(*answer)));
        } else {
          base::log_warn("chordova_lib::whats_new", "What's New: {}", answer.error());
          reply->answer(Answer::failure(answer.error()));
        }
      });
      return Answer::later();
    };
  };
  dispatcher.set_handler("whats_new", notes_task([](WhatsNew& s, const Feed& f) { return whats_new(s, f); }),
                         {state_param<WhatsNew>("state")});
  dispatcher.set_handler("whats_new_running",
                         notes_task([](WhatsNew& s, const Feed& f) { return whats_new_running(s, f); }),
                         {state_param<WhatsNew>("state")});
  dispatcher.set_handler("whats_new_seen", [](Call& call) {
    mark_notes_seen(*call.app.state<WhatsNew>());
    return Answer::success(nullptr);
  }, {state_param<WhatsNew>("state")});

  auto with_updates = [](auto body) {
    return [body](Call& call) { return body(*call.app.state<Updates>()); };
  };
  dispatcher.set_handler("update_state", with_updates([](Updates& u) { return Answer::success(state_json(update_state(u))); }),
                         {state_param<Updates>("updates")});
  dispatcher.set_handler("check_for_updates",
                         with_updates([](Updates& u) { return Answer::success(state_json(check_for_updates(u))); }),
                         {state_param<Updates>("updates")});
  dispatcher.set_handler("restart_to_update", with_updates([](Updates& u) {
                           restart_to_update(u);
                           return Answer::success(nullptr);
                         }),
                         {state_param<Updates>("updates")});
}

}  // namespace chordova::app::updates
