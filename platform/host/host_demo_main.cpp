// A stand-in program for the hosts' own tests: answers a few commands the way
// the real dispatcher would, so the hosts can be driven end to end.
//   chordova_host_demo [--headless] [--listen 127.0.0.1:PORT]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/folders.h"
#include "platform/host/host.h"
#include "ui/app_context.h"

using chordova::platform::Host;
using chordova::platform::IpcAnswer;
using chordova::platform::IpcReply;
using chordova::platform::IpcRequest;
using chordova::platform::MenuEntry;
using chordova::platform::StandardMenuItem;
using chordova::platform::Submenu;
using chordova::platform::WindowEvent;
using chordova::platform::WindowEventKind;

// Parses the arguments, then builds three callbacks over two local host pointers and passes them
// to run_host. The callbacks capture these locals by reference, which holds because run_host
// returns only after the loop has ended.
int main(int argc, char** argv) {
  chordova::platform::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      // A trailing "--listen" with no value fails the length check, falls through to the '-'
      // branch and ends with exit code 2.
      options.headless = true;
    } else if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
      // The increment consumes the value, so the loop does not read the address as a file to open.
      options.listen = argv[++i];
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    } else {
      options.files.push_back(argv[i]);
    }
  }
  // Set together with on_open, this turns on the one-program-per-data-folder rule, so a second
  // launch with the same folder prints "opened [...]" in the first.
  options.data_folder = chordova::base::folders_from_environment().data;
  Host* window_host = nullptr;
  options.on_open = [&window_host](std::vector<std::string> paths, std::string) {
    std::printf("opened %s\n", nlohmann::json(paths).dump().c_str());
    std::fflush(stdout);
    // Stays null until setup has run, hence the check.
    if (window_host) window_host->show_main_window();
  };

  // Filled in by setup. The handler uses it unchecked, relying on run_host to call setup before it
  // serves a request.
  Host* host = nullptr;
  auto handler = [&host](IpcRequest request, IpcReply reply) {
    std::printf("ipc %s\n", request.command.c_str());
    // Output to a pipe is block-buffered, so without the flush a test reading it could wait for a
    // line that is already printed.
    std::fflush(stdout);
    if (request.command == "platform") {
      auto state = host->main_window_state();
      std::printf("window %dx%d at %d,%d%s\n", state.geometry.width, state.geometry.height, state.geometry.x,
                  state.geometry.y, state.visible ? " visible" : "");
      std::fflush(stdout);
      // The answer must be JSON text, so the inner quotes are part of it.
      reply({true, "\"linux\""});
      // Lets a test see an event arrive in a page it cannot script.
      if (const char* payload = std::getenv("CHORDOVA_DEMO_EMIT_ON_PLATFORM")) host->emit("audio-output", payload);
    } else if (request.command == "echo") {
      reply({true, request.body, request.bytes_payload});
    } else if (request.command == "demo_emit") {
      // Ordered, so the payload goes out with its fields as the test wrote them.
      auto args = nlohmann::ordered_json::parse(request.body, nullptr, false);
      // Parsing with exceptions off yields a discarded value for malformed text, and contains() is
      // false for anything but an object, so both get the error answer.
      if (args.is_discarded() || !args.contains("event")) {
        reply({false, "\"demo_emit needs an event\""});
        return;
      }
      // A missing payload goes out as null. {"event":"x","payload":{"b":1,"a":2}} emits
      // {"b":1,"a":2}, where plain json would sort "a" first.
      host->emit(args["event"].get<std::string>(), args.value("payload", nlohmann::ordered_json()).dump());
      reply({true, "null"});
    } else if (request.command == "demo_choose") {
      auto args = nlohmann::json::parse(request.body, nullptr, false);
      chordova::platform::OpenPanelRequest panel;
      // Malformed arguments still open a panel, with no title and no extension filter.
      if (!args.is_discarded()) {
        panel.title = args.value("title", "");
        panel.extensions = args.value("extensions", std::vector<std::string>{});
      }
      // The callback keeps its own copy of reply because the panel may answer after this handler
      // has returned. A cancelled panel counts as success and answers [].
      host->show_open_panel(panel, [reply](chordova::platform::OpenPanelAnswer answer) {
        if (answer.error) reply({false, nlohmann::json(*answer.error).dump()});
        else reply({true, nlohmann::json(answer.paths).dump()});
      });
    } else if (request.command == "demo_later") {
      // Answers from another thread, as asynchronous commands do.
      std::thread([reply] { reply({true, "\"later\""}); }).detach();
    } else if (request.command == "demo_drop") {
      // Never answers; the host must answer for it.
    } else {
      // Going through json escapes any quotes or backslashes in the command name.
      reply({false, nlohmann::json("unknown command " + request.command).dump()});
    }
  };
  auto setup = [&host, &window_host](Host& running) -> std::optional<std::string> {
    host = &running;
    window_host = &running;
    auto context = chordova::ui::create_app_context();
    // An error text returned here ends the process before the event handler and menu are set.
    if (auto error = running.create_main_window(chordova::ui::window_config(context.windows.front()))) return error;
    running.set_window_event_handler([](const WindowEvent& event) {
      if (event.kind == WindowEventKind::CloseRequested) std::printf("window-event close\n");
      if (event.kind == WindowEventKind::FilesDropped)
        std::printf("window-event drop %s\n", nlohmann::json(event.paths).dump().c_str());
      std::fflush(stdout);
      // False lets a close request go through, which ends the run.
      return false;
    });
    auto custom = [](std::string id, std::string label, std::string accelerator, bool enabled) {
      MenuEntry entry;
      entry.id = std::move(id);
      entry.label = std::move(label);
      entry.accelerator = std::move(accelerator);
      entry.enabled = enabled;
      return entry;
    };
    auto standard = [](StandardMenuItem item) {
      MenuEntry entry;
      entry.kind = MenuEntry::Kind::Standard;
      entry.standard = item;
      return entry;
    };
    MenuEntry separator;
    separator.kind = MenuEntry::Kind::Separator;
    std::vector<Submenu> menu = {
        {"", {standard(StandardMenuItem::About), separator, standard(StandardMenuItem::Quit)}},
        {"File", {custom("demo-hello", "Say Hello", "CmdOrCtrl+Shift+H", true),
                  custom("demo-open", "Import Tabs…", "CmdOrCtrl+O", true),
                  custom("demo-off", "Never", "CmdOrCtrl+Shift+J", false), separator,
                  standard(StandardMenuItem::CloseWindow)}},
        {"Edit", {standard(StandardMenuItem::Copy), standard(StandardMenuItem::Paste)}},
    };
    // The result doubles as setup's own, so a menu that cannot be set also ends the process.
    return running.set_menu(menu, {context.product_name, context.version, "", {}}, [&running](const std::string& id) {
      if (id == "demo-open") {
        running.show_open_panel({"Import Tabs", {"gp5", "gpx"}, false}, [](chordova::platform::OpenPanelAnswer answer) {
          // The temporary string from dump() lives until the end of the full expression, so its
          // c_str() is still valid while printf runs.
          std::printf("chosen %s\n", answer.error ? answer.error->c_str() : nlohmann::json(answer.paths).dump().c_str());
          std::fflush(stdout);
        });
        return;
      }
      auto relabelled = running.set_menu_item_label(id, "Said Hello");
      // The id is deliberately absent from the menu, so the printed line shows the host's error
      // text after the slash.
      auto missing = running.set_menu_item_enabled("no-such-item", true);
      std::printf("menu %s%s / %s\n", id.c_str(), relabelled ? " relabel failed" : "", missing ? missing->c_str() : "");
      std::fflush(stdout);
    });
  };
  return chordova::platform::run_host(options, handler, setup);
}
