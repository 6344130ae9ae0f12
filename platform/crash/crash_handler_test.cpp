/*
 * Crashes real child processes and checks the reports they leave. For each case the test forks,
 * the child installs the handler and runs a fault, and the parent reads the signal from the wait
 * status and parses the single file in the folder. The cases share one folder, so each report is
 * deleted once read. Crashing in a child keeps the test process alive and leaves its own signal
 * handling unchanged.
 */
#include "platform/crash/crash_handler.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/test_temp_folder.h"
#include "base/thread.h"

namespace chordova::platform::crash {
namespace {

// Volatile applies to the int pointed at, so the store through null has to be carried out.
volatile int* g_nowhere = nullptr;

int deeper(int n) {
  // Each call holds at least 1 KiB and writes into it, so a 256 KiB stack is gone in fewer than
  // 256 calls. Reading frame after the call keeps the recursion from becoming a loop.
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  return deeper(n + 1) + frame[0];
}

struct Report {
  nlohmann::json header, body;
};

// Runs `fault` in a child with the handler installed; the child's end and
// the one report it left.
std::optional<Report> crash_in_child(const std::filesystem::path& folder, const std::function<void()>& fault,
                                     int expected_signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    // _exit skips the test framework's cleanup in the child. A failed install shows up in the
    // parent as status 768 (3 shifted by 8 bits), a fault that did not kill as 1024.
    if (!install_crash_handler(folder, "9.9.9")) ::_exit(3);
    fault();
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
  if (WIFSIGNALED(status)) EXPECT_EQ(WTERMSIG(status), expected_signal);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  EXPECT_EQ(files.size(), 1u);
  if (files.size() != 1) return std::nullopt;
  std::ifstream in(files[0]);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed after reading, so the next case again finds exactly one file.
  std::filesystem::remove(files[0]);
  const std::size_t line = text.find('\n');
  if (line == std::string::npos) return std::nullopt;
  // The first line is the header and the rest the body, each a JSON document of its own. With
  // exceptions turned off, bad JSON gives a discarded value, which the checks below report
  // together with the text.
  Report report{nlohmann::json::parse(text.substr(0, line), nullptr, false),
                nlohmann::json::parse(text.substr(line + 1), nullptr, false)};
  EXPECT_FALSE(report.header.is_discarded()) << text;
  EXPECT_FALSE(report.body.is_discarded()) << text;
  EXPECT_TRUE(files[0].filename().string().starts_with("crash_handler_tests-")) << files[0];
  return report;
}

TEST(CrashHandler, FatalSignalsLeaveOneReadableReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps the fatal signals to itself";
#endif
  base::TestTempFolder folder;
  struct Case {
    const char* name;
    std::function<void()> fault;
    int signal;
    const char* type;
    const char* subtype_start;
    const char* thread;
  } cases[] = {
      {"a write through null", [] { *g_nowhere = 1; }, SIGSEGV, "SIGSEGV", "SEGV_MAPERR at 0x0", "main"},
      {"abort", [] { std::abort(); }, SIGABRT, "SIGABRT", "SI_TKILL from pid", "main"},
      // The alternate stack lets a thread that ran out of stack still report.
      {"a stack overflow on a thread",
       [] {
         // Spawned after the install, so the thread start hook gives it an alternate stack. Its
         // name must also appear in the report.
         base::Thread t = base::Thread::spawn("deep", 256 * 1024, [](std::stop_token) { deeper(0); });
         t.join();
       },
       SIGSEGV, "SIGSEGV", "SEGV_", "deep"},
  };
  for (const Case& c : cases) {
    auto report = crash_in_child(folder.path(), c.fault, c.signal);
    // Stops here when there is no report, as the lines below dereference it.
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->header["name"], "crash_handler_tests") << c.name;
    EXPECT_EQ(report->header["app_version"], "9.9.9") << c.name;
    EXPECT_EQ(report->body["exception"]["type"], c.type) << c.name;
    EXPECT_TRUE(report->body["exception"]["subtype"].get<std::string>().starts_with(c.subtype_start))
        << c.name << ": " << report->body["exception"]["subtype"];
    const auto& thread = report->body["threads"][0];
    EXPECT_EQ(thread["name"], c.thread) << c.name;
    ASSERT_FALSE(thread["frames"].empty()) << c.name;
    // Frames point into images by offset; the test program is among them.
    bool own = false;
    for (const auto& image : report->body["usedImages"]) {
      if (image["name"] != "crash_handler_tests") continue;
      own = true;
      // The linker's GNU build id, as hexadecimal digits.
      const std::string id = image["uuid"];
      // 40 digits stand for a 20-byte id; an empty one would mean that the base from the maps did
      // not match the one recorded at install.
      EXPECT_EQ(id.size(), 40u) << c.name << ": " << id;
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << c.name << ": " << id;
    }
    EXPECT_TRUE(own) << c.name;
    // The innermost frame must resolve to a file; a bare address would lack this key.
    EXPECT_TRUE(thread["frames"][0].contains("imageIndex")) << c.name;
  }
}

}  // namespace
}  // namespace chordova::platform::crash
