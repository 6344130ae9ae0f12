// Time from starting the program to its first answered `platform`, headless,
// in a HOME that has run before: a migrated library, usage statistics agreed
// (so the crash reports are searched) and 100 old crash reports. Median,
// 90th percentile and extremes over the rounds.
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/testing/headless_program.h"

namespace {

using Clock = std::chrono::steady_clock;
using chordova::app::testing::HeadlessProgram;
using chordova::app::testing::IpcClient;
namespace fs = std::filesystem;

double at(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// One run to create and migrate the library and write the start record.
bool prepare_home(const std::string& binary, const fs::path& home) {
  const fs::path data = home / ".local/share/com.kelvory.chordova.desktop";
  const fs::path reports = home / ".local/state/com.kelvory.chordova.desktop/crash-reports";
  fs::create_directories(data);
  fs::create_directories(reports);
  std::ofstream(data / "sharing.json")
      << R"({"asked":true,"errorReports":false,"usageStatistics":true,"id":"0123456789abcdef0123456789abcdef"})";
  // Reports of long ago: listed and looked at, but older than every start.
  const std::string body =
      R"({"exception":{"type":"SIGSEGV","subtype":"SEGV_MAPERR at 0x0"},"faultingThread":0,"threads":[{"frames":[]}]})";
  for (int i = 0; i < 100; ++i) {
    const fs::path file = reports / ("chordova-2020-01-01-0000" + std::to_string(10 + i) + ".ips");
    std::ofstream(file) << R"({"name":"chordova","timestamp":"2020-01-01 00:00:00.00 +0000"})" << "\n" << body;
    const timeval old_times[2] = {{1577836800 + i, 0}, {1577836800 + i, 0}};
    ::utimes(file.c_str(), old_times);
  }
  std::string error;
  auto program = HeadlessProgram::start_in(binary, home, std::chrono::seconds(30), &error);
  if (!program) {
    std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
    return false;
  }
  IpcClient(program->base_url(), program->token()).invoke("platform");
  program->end_with(SIGTERM);
  return fs::exists(data / "library.sqlite");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : CHORDOVA_BINARY;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const fs::path home = fs::temp_directory_path() / ("chordova-startup-bench-" + std::to_string(::getpid()));
  if (!prepare_home(binary, home)) return 1;

  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    std::string error;
    auto program = HeadlessProgram::start_in(binary, home, std::chrono::seconds(30), &error);
    if (!program) {
      std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
      return 1;
    }
    IpcClient client(program->base_url(), program->token());
    if (client.invoke("platform").body != "\"linux\"") {
      std::fprintf(stderr, "startup_bench: platform was not answered\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    program->end_with(SIGTERM);
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  std::printf("exec to first answered platform, %d rounds: median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms\n",
              rounds, at(ms, 0.5), at(ms, 0.9), at(ms, 0.0), at(ms, 1.0));
  std::printf("goal: median <= 200 ms: %s\n", at(ms, 0.5) <= 200.0 ? "met" : "missed");
  return 0;
}
