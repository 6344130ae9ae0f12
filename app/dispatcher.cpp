/*
 * Matches invocations to commands by name and sees that each known one is answered. handle is the
 * host's way in: it answers unknown names itself and passes the rest to invoke, which runs the
 * command in place or as a task. Both ways lead to run, where states are checked, arguments
 * decoded, the handler called and exceptions turned into failures. The two maps are filled and
 * changed without a lock, so set-up has to be finished before invocations arrive.
 */
#include "app/dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "base/task_runtime.h"

namespace chordova::app {
namespace {

// find_shared skips the table for names outside these limits, so the constructor has to hold each
// table name to them.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 32;
constexpr const char* kLogTarget = "chordova_lib::commands";

}  // namespace

// Owned through a shared_ptr, so its address stays put. The map keys are views into `name`, which
// therefore must not change once the entry is in a map.
struct Dispatcher::Entry {
  std::string name;
  Mode mode;
  std::vector<Param> params;
  std::vector<StateParam> states;
  Handler handler;
  bool built = false;
};

std::string state_not_managed_text(std::string_view param, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", param, command);
}

std::string not_built_text(std::string_view command) { return fmt::format("not built yet: {}", command); }

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

Dispatcher::Dispatcher(App& app, const std::vector<CommandDef>& commands) : app_(app) {
  for (const CommandDef& def : commands) {
    auto entry = std::make_shared<Entry>();
    entry->name = def.name;
    entry->mode = def.mode;
    entry->params = def.params;
    // Runs only after states and arguments have passed, so an unbuilt command still reports bad
    // arguments first.
    entry->handler = [](Call& call) { return Answer::failure(not_built_text(call.args.command())); };
    if (entry->name.size() < kShortestName || entry->name.size() > kLongestName)
      base::panic(fmt::format("command name {} is outside 8 to 32 bytes", entry->name));
    // The key views entry->name, not def.name, whose owner may be gone before the dispatcher is.
    if (!by_name_.emplace(entry->name, entry).second)
      base::panic(fmt::format("command {} is in the table twice", entry->name));
  }
}

Dispatcher::~Dispatcher() = default;

// Changes the entry in place. A second call for the same name replaces both the handler and its
// states.
void Dispatcher::set_handler(std::string_view name, Handler handler, std::vector<StateParam> states) {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) base::panic(fmt::format("no command {} to handle", name));
  it->second->handler = std::move(handler);
  it->second->states = std::move(states);
  it->second->built = true;
}

bool Dispatcher::is_built(std::string_view name) const {
  const Entry* entry = find(name);
  return entry && entry->built;
}

void Dispatcher::add_builtin(CommandDef def, Handler handler) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(def.name);
  entry->mode = def.mode;
  entry->params = std::move(def.params);
  // Has to be read before the next statement moves `handler` away.
  entry->built = static_cast<bool>(handler);
  entry->handler = handler ? std::move(handler)
                           : [](Call& call) { return Answer::failure(not_built_text(call.args.command())); };
  if (!builtins_.emplace(entry->name, entry).second)
    base::panic(fmt::format("built-in command {} is added twice", entry->name));
}

// Looks in the table first, then among the built-ins. Returns shared ownership, so that a task can
// hold its entry.
std::shared_ptr<const Dispatcher::Entry> Dispatcher::find_shared(std::string_view name) const {
  // Names of other lengths cannot be in the table; no comparison is made.
  if (name.size() >= kShortestName && name.size() <= kLongestName) {
    auto it = by_name_.find(name);
    if (it != by_name_.end()) return it->second;
  }
  auto it = builtins_.find(name);
  return it == builtins_.end() ? nullptr : it->second;
}

// The pointer stays valid after the temporary shared_ptr is gone, because the map still owns the
// entry.
const Dispatcher::Entry* Dispatcher::find(std::string_view name) const { return find_shared(name).get(); }

// Static, and given all it needs, so that a task can call it without holding the dispatcher.
void Dispatcher::run(App& app, const Entry& entry, const platform::IpcRequest& request, Reply& reply) {
  try {
    for (const StateParam& state : entry.states) {
      if (!state.present(app.states())) {
        reply.answer(Answer::failure(state_not_managed_text(state.name, entry.name)));
        return;
      }
    }
    Args args = decode_args(entry.name, entry.params, request);
    Call call(app, args, request.window, reply);
    Answer answer = entry.handler(call);
    // After defer() the channel belongs to the handler's copy, so nothing is answered here.
    if (!answer.deferred) reply.answer(std::move(answer));
  } catch (const ArgError& e) {
    reply.answer(Answer::failure(e.what()));
  } catch (const std::exception& e) {
    // Panics were recorded where they were raised; everything else is the
    // command's failure, answered like any other.
    base::log_error(kLogTarget, "command {} failed: {}", entry.name, e.what());
    reply.answer(Answer::failure(e.what()));
  } catch (...) {
    base::log_error(kLogTarget, "command {} failed", entry.name);
    reply.answer(Answer::failure(fmt::format("the command {} failed", entry.name)));
  }
}

// Returns true even when the command fails; a failure is an answer too. For a task, true means
// only that the command was found.
bool Dispatcher::invoke(platform::IpcRequest request, platform::IpcReply reply) {
  std::shared_ptr<const Entry> entry = find_shared(request.command);
  if (!entry) return false;
  Reply answer_once(std::move(reply), entry->name);
  if (entry->mode == Mode::Sync) {
    run(app_, *entry, request, answer_once);
    return true;
  }
  // std::function needs a copyable callable; the reply travels in a shared box.
  auto box = std::make_shared<Reply>(std::move(answer_once));
  auto shared_request = std::make_shared<platform::IpcRequest>(std::move(request));
  // The task refers to the App directly, so the App must outlive the tasks still running; entry,
  // request and reply are kept alive by their shared pointers.
  App& app = app_;
  try {
    base::runtime().spawn([&app, entry, shared_request, box] { run(app, *entry, *shared_request, *box); });
  } catch (const std::exception& e) {
    base::log_error(kLogTarget, "command {} could not start: {}", entry->name, e.what());
    // The task never ran, so the caller is answered from here; this is why the box is shared and
    // not moved into the task.
    box->answer(Answer::failure(e.what()));
  }
  return true;
}

void Dispatcher::handle(platform::IpcRequest request, platform::IpcReply reply) {
  // Checked before invoke because its parameters are taken by value: once moved in, the reply
  // would be lost when invoke returned false.
  if (!knows(request.command)) {
    platform::IpcAnswer answer;
    answer.ok = false;
    answer.json = json_text(Json(not_found_text(request.command)));
    reply(std::move(answer));
    return;
  }
  invoke(std::move(request), std::move(reply));
}

// The returned handler holds a plain pointer to this dispatcher, which must outlive it.
platform::IpcHandler Dispatcher::ipc_handler() {
  return [this](platform::IpcRequest request, platform::IpcReply reply) {
    handle(std::move(request), std::move(reply));
  };
}

}  // namespace chordova::app
