// The command dispatcher: every interface invocation arrives here, is matched
// by its exact name against the fixed table of commands, has its shared states
// and arguments checked in parameter order, runs on the delivering thread or
// as a task, and is answered exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/answer.h"
#include "app/app.h"
#include "app/command_args.h"
#include "platform/host/host.h"

namespace chordova::app {

enum class Mode {
  Sync,  // runs on the thread that delivered the invocation
  Task,  // runs as a task on the task runtime; answers when it ends
};

// One command of the table: its name, mode and named parameters in order.
struct CommandDef {
  std::string name;
  Mode mode;
  std::vector<Param> params;
};

// A shared state a handler takes, looked up by type before any argument.
struct StateParam {
  std::string name;  // the parameter's name, for the not-registered text
  std::function<bool(const base::StateRegistry&)> present;
};

template <class T>
StateParam state_param(std::string name) {
  return {std::move(name), [](const base::StateRegistry& r) { return r.try_get<T>() != nullptr; }};
}

std::string state_not_managed_text(std::string_view param, std::string_view command);
std::string not_built_text(std::string_view command);
std::string not_found_text(std::string_view command);

// What a handler is given.
class Call {
 public:
  Call(App& app, const Args& args, const std::string& window, Reply& reply)
      : app(app), args(args), window(window), reply_(reply) {}

  App& app;
  const Args& args;
  const std::string& window;  // label of the calling window

  // Takes the answer channel, to answer later from elsewhere; the handler
  // then returns Answer::later().
  Reply defer() { return std::move(reply_); }

 private:
  Reply& reply_;
};

using Handler = std::function<Answer(Call&)>;

class Dispatcher {
 public:
  // Fills the table with `commands`, each answering "not built yet: {}" after
  // its arguments are checked until a handler is set.
  Dispatcher(App& app, const std::vector<CommandDef>& commands);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Puts the real handler of a command in place, with the shared states it
  // takes. Call during start-up, before invocations are served; an unknown
  // name is a defect of the program (panics).
  void set_handler(std::string_view name, Handler handler, std::vector<StateParam> states = {});

  // Adds one of the host framework's own commands ("plugin:log|log"), which
  // live outside the table and its name rules. A null handler answers
  // "not built yet: {}" after the arguments are checked.
  void add_builtin(CommandDef def, Handler handler = nullptr);

  // False for a name not in the table: the request and reply are left
  // untouched. True otherwise; `reply` is then called exactly once.
  bool invoke(platform::IpcRequest request, platform::IpcReply reply);

  // invoke, answering "Command {} not found" for an unknown name.
  void handle(platform::IpcRequest request, platform::IpcReply reply);

  // The host's handler, bound to this dispatcher.
  platform::IpcHandler ipc_handler();

  bool knows(std::string_view name) const { return find(name) != nullptr; }
  bool is_built(std::string_view name) const;

 private:
  struct Entry;
  const Entry* find(std::string_view name) const;
  std::shared_ptr<const Entry> find_shared(std::string_view name) const;
  static void run(App& app, const Entry& entry, const platform::IpcRequest& request, Reply& reply);

  App& app_;
  std::unordered_map<std::string_view, std::shared_ptr<Entry>> by_name_;
  std::unordered_map<std::string_view, std::shared_ptr<Entry>> builtins_;
};

}  // namespace chordova::app
