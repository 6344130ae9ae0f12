/*
 * Serves two commands that open the system's file chooser and answer the chosen paths as JSON.
 * Each builds a request from its arguments and hands it to ask_panel, which posts it to the main
 * loop and blocks the calling thread until the reply comes. Neither may therefore run on the main
 * loop's own thread, where the posted task could not start while the wait lasts. Both tell apart a
 * panel released without a reply, a panel that reports an error, and a list of paths that is empty
 * on cancel.
 */
#include "app/open_panel_command.h"

#include <future>

namespace chordova::app {
namespace {

// Shows the panel on the main loop and waits for it; the task is the only
// one waiting.
std::optional<platform::OpenPanelAnswer> ask_panel(App& app, platform::OpenPanelRequest request) {
  platform::Host* host = app.host();
  // Given as an error inside an answer, not as nullopt, so the caller reports this text and not
  // kPanelClosed.
  if (!host) return platform::OpenPanelAnswer{{}, "the application has no window"};
  auto promise = std::make_shared<std::promise<platform::OpenPanelAnswer>>();
  std::future<platform::OpenPanelAnswer> answer = promise->get_future();
  // Held until the panel answers; released unanswered, the future breaks.
  auto sender = std::make_shared<std::shared_ptr<std::promise<platform::OpenPanelAnswer>>>(promise);
  // With a second owner left in this frame, a reply dropped unused would not break the future, and
  // get() below would wait forever.
  promise.reset();
  host->post_to_main([host, request = std::move(request), sender = std::move(sender)]() mutable {
    // Copies of the reply share one holder, so the first call empties it and a repeated call does
    // nothing; a second set_value would throw. The posted task holds the sender too, so the future
    // breaks only once both task and reply are destroyed.
    host->show_open_panel(std::move(request), [sender](platform::OpenPanelAnswer a) {
      if (auto p = std::exchange(*sender, nullptr)) p->set_value(std::move(a));
    });
  });
  try {
    // A promise destroyed without a value makes get() throw future_error, which becomes nullopt.
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

Answer choose_import(Call& call) {
  if (call.window != "main") return Answer::failure("current webview is not a webview window");
  platform::OpenPanelRequest request;
  request.title = call.args.text("title");
  request.extensions = call.args.text_list("extensions");
  std::optional<platform::OpenPanelAnswer> answer = ask_panel(call.app, std::move(request));
  if (!answer) return Answer::failure(std::string(kPanelClosed));
  if (answer->error) return Answer::failure(*answer->error);
  Json paths = Json::array();
  // A cancelled panel has no paths, which leaves the array empty.
  for (const std::string& path : answer->paths) paths.push_back(path);
  return Answer::success(std::move(paths));
}

// The dialog facility's open: folders here (GTK's chooser picks files or
// folders, not both); null when cancelled, a path, or a list when
// `multiple` is set.
Answer dialog_open(Call& call) {
  const Json& options = call.args.value("options");
  // An absent option, a non-boolean one or options that are no object read as false and are not
  // refused.
  auto flag = [&](const char* key) {
    return options.is_object() && options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
  };
  platform::OpenPanelRequest request;
  request.folders = flag("directory");
  if (options.is_object() && options.contains("title") && options["title"].is_string())
    request.title = options["title"].get<std::string>();
  // The extensions of all filters are joined into one list and entries of another type are
  // skipped: ["gp5"] and ["gpx", 3] give gp5, gpx.
  if (options.is_object() && options.contains("filters") && options["filters"].is_array())
    for (const Json& filter : options["filters"])
      if (filter.is_object() && filter.contains("extensions") && filter["extensions"].is_array())
        for (const Json& e : filter["extensions"])
          if (e.is_string()) request.extensions.push_back(e.get<std::string>());
  std::optional<platform::OpenPanelAnswer> answer = ask_panel(call.app, std::move(request));
  if (!answer) return Answer::failure(std::string(kPanelClosed));
  if (answer->error) return Answer::failure(*answer->error);
  if (answer->paths.empty()) return Answer::success(nullptr);
  // `multiple` is not part of the request, so an answer with several paths is cut to its first
  // here.
  if (!flag("multiple")) return Answer::success(answer->paths.front());
  Json paths = Json::array();
  for (const std::string& path : answer->paths) paths.push_back(path);
  return Answer::success(std::move(paths));
}

}  // namespace

void install_open_panel_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler("choose_import", choose_import);
  dispatcher.add_builtin({"plugin:dialog|open", Mode::Task, {{"options", ParamKind::OptObject, {}}}}, dialog_open);
}

}  // namespace chordova::app
