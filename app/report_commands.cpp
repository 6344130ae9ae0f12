/*
 * Connects the preview and send commands to the report code. A handler reads its request on the
 * calling thread, then moves the rest to a blocking worker that answers through a deferred reply.
 * There the sources are gathered from the registered states, and the send also resolves an
 * attached file in the library and uploads the result. Failures of the report itself are returned
 * as serialized report errors, separate from argument errors.
 */
#include "app/report_commands.h"

#include <memory>

#include "app/reports/computer.h"
#include "app/reports/problem_report.h"
#include "app/reports/report_text.h"
#include "app/reports/upload.h"
#include "app/usage/usage.h"
#include "app/usage/words.h"
#include "base/task_runtime.h"
#include "library/exercises.h"
#include "library/startup.h"
#include "library/tabs.h"

namespace chordova::app {
namespace {

// The machine whose files describe the computer: "/" outside the tests.
std::filesystem::path machine_root() {
  // A test server can name another root, so the computer's description is read from prepared
  // files.
  if (auto root = usage::test_server_text("machineRoot")) return *root;
  return "/";
}

// The profiler is passed as a function, so its files are read when the report asks for them and
// not while the sources are put together.
reports::ReportSources sources_of(App& app) {
  auto usage = app.state<usage::Usage>();
  return reports::ReportSources{*app.state<reports::Reports>(), *app.state<reports::PendingCrash>(),
                                usage->config_folder, "the data folder is not known",
                                [] { return reports::run_system_profiler(machine_root()); },
                                reports::home_folder_text()};
}

reports::SendRequest request_of(Call& call) {
  auto request = reports::read_send_request(call.args.value_with_repeats("request"));
  // The return below dereferences the request, so invalid has to leave this function and not come
  // back.
  if (!request) call.args.invalid("request", request.error());
  return std::move(*request);
}

// The attached tab's or exercise's path, resolved under the library's lock.
base::Expected<std::filesystem::path, std::string> resolve_file(App& app, const reports::FileOf& file) {
  const std::string prefix = "library file: ";
  auto state = app.state<library::LibraryState>();
  try {
    // The lock is held until the path has been worked out, because open refers to the library
    // inside it.
    auto locked = state->lock();
    // Three states are told apart: nothing there yet, a text saying why the library is not usable,
    // and an open library.
    if (!*locked) return base::unexpected(prefix + "the library is not open yet");
    if (auto* text = std::get_if<std::string>(&**locked)) return base::unexpected(prefix + *text);
    library::Library& open = std::get<library::Library>(**locked);
    // Any kind but "tab" is looked up as an exercise; the request reader has already refused other
    // kinds.
    auto path = file.kind == "tab" ? library::tab_file_path(open, file.id) : library::exercise_file_path(open, file.id);
    if (!path) return base::unexpected(library::library_error_display(path.error()));
    return *path;
  } catch (const base::PoisonedLock& e) {
    // A poisoned lock becomes an ordinary error value, so the send fails with a message instead of
    // an exception leaving the worker.
    return base::unexpected(prefix + e.what());
  }
}

// The attachment is taken by value, so cleaning its name leaves the caller's copy alone.
base::Expected<void, reports::ReportError> deliver(reports::ProblemReport& report,
                                                   std::optional<reports::Attachment> attachment,
                                                   const std::vector<std::string>& words) {
  // The file's name may carry the player's name: it leaves cleaned, in each place.
  if (attachment) attachment->name = usage::redact_words(attachment->name, words);
  return reports::upload_report(usage::api_address() + "/reports", report, attachment);
}

// The reply is taken from the call before the task starts, since the call may be gone by the time
// the work runs. Answer::later tells the dispatcher that the answer will come through that reply.
template <class Work>
Answer later(Call& call, Work work) {
  auto reply = std::make_shared<Reply>(call.defer());
  base::runtime().spawn_blocking([reply, work = std::move(work)]() mutable { reply->answer(work()); });
  return Answer::later();
}

}  // namespace

void install_report_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler(
      "report_preview",
      [](Call& call) {
        // Reading the request before deferring makes a bad one an argument error, with no worker
        // started.
        reports::SendRequest request = request_of(call);
        // The worker keeps a reference to the app and not to the call, so the app must outlive any
        // task still running.
        App& app = call.app;
        return later(call, [&app, request = std::move(request)] {
          auto text = reports::report_preview(sources_of(app), request);
          if (!text) return Answer::failure_value(reports::serialize_report_error(text.error()));
          return Answer::success(std::move(*text));
        });
      },
      {state_param<reports::Reports>("reports"), state_param<reports::PendingCrash>("pending"),
       state_param<usage::Usage>("usage")});
  dispatcher.set_handler(
      "report_send",
      [](Call& call) {
        reports::SendRequest request = request_of(call);
        App& app = call.app;
        return later(call, [&app, request = std::move(request)] {
          // Unlike the preview, the send needs the library to find an attached file, which is why
          // the library state is among its parameters.
          auto sent = reports::report_send(
              sources_of(app), request, [&app](const reports::FileOf& file) { return resolve_file(app, file); },
              deliver);
          if (!sent) return Answer::failure_value(reports::serialize_report_error(sent.error()));
          return Answer::success(nullptr);
        });
      },
      {state_param<reports::Reports>("reports"), state_param<reports::PendingCrash>("pending"),
       state_param<library::LibraryState>("library"), state_param<usage::Usage>("usage")});
}

}  // namespace chordova::app
