// Measures how much of one core the built program and the sound server take
// while nothing plays: a private PulseAudio daemon with one idle null sink
// (no keeper stream), the program started headless on it with no buffer size
// chosen and then with each choice, and for reference a plain client at 50 ms
// latency. CPU is the change of utime + stime in /proc/<pid>/stat over the
// measured seconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>

#include "app/playback/testing/playback_program.h"
#include "app/testing/headless_program.h"
#include "testing/pulse_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using chordova::app::playback::testing::PlaybackProgram;

// utime + stime of `pid` in clock ticks, or none when it cannot be read.
std::optional<unsigned long long> cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

struct Load {
  double program = -1;  // % of one core
  double server = -1;
};

// Both processes' CPU over `seconds`.
Load measure(pid_t program, pid_t server, double seconds) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto p0 = program > 0 ? cpu_ticks(program) : std::nullopt;
  const auto s0 = cpu_ticks(server);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto p1 = program > 0 ? cpu_ticks(program) : std::nullopt;
  const auto s1 = cpu_ticks(server);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Load load;
  if (p0 && p1) load.program = static_cast<double>(*p1 - *p0) / tick / elapsed * 100.0;
  if (s0 && s1) load.server = static_cast<double>(*s1 - *s0) / tick / elapsed * 100.0;
  return load;
}

void print(const std::string& what, const Load& load, const std::string& detail) {
  std::printf("%-22s program %6.2f %%   server %6.2f %%   %s\n", what.c_str(), load.program, load.server,
              detail.c_str());
  std::fflush(stdout);
}

// The program idling with `buffer_frames` saved as the choice (0: none).
bool run_program_case(chordova::testing::PulseServer& server, const fs::path& home, std::uint32_t buffer_frames,
                      double seconds) {
  std::error_code ec;
  fs::remove_all(home, ec);
  const fs::path data = home / ".local/share/com.kelvory.chordova.desktop";
  fs::create_directories(data);
  if (buffer_frames != 0) {
    std::ofstream(data / "audio-output.json") << R"({"device": null, "bufferFrames": )" << buffer_frames << "}";
  }
  std::string error;
  auto program = PlaybackProgram::start(CHORDOVA_BINARY, home, server.server(), &error);
  if (!program) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  chordova::app::testing::IpcClient ipc(program->base_url(), program->token());
  // Settled: the stream runs and the bank has loaded.
  std::this_thread::sleep_for(3s);
  const auto answer = ipc.invoke("audio_output");
  const auto state = nlohmann::json::parse(answer.body, nullptr, false);
  std::string detail = "no output";
  if (state.is_object() && state["inUse"].is_object()) {
    detail = "buffer " + state["bufferFrames"].dump() + ", latency " +
             std::to_string(static_cast<int>(state["latencyMs"].get<double>() + 0.5)) + " ms";
  }
  print(buffer_frames == 0 ? "program, no choice" : "program, " + std::to_string(buffer_frames) + " frames",
        measure(program->pid(), server.pid(), seconds), detail);
  return true;
}

// pacat playing silence at 50 ms latency, as a plain client would.
void run_reference(chordova::testing::PulseServer& server, double seconds) {
  std::vector<std::string> args = {"/usr/bin/pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                   "--channels=2", "--latency-msec=50", "/dev/zero"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("PULSE_SERVER=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("PULSE_SERVER=" + server.server());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start pacat\n");
    return;
  }
  std::this_thread::sleep_for(2s);
  print("pacat, 50 ms", measure(pid, server.pid(), seconds), "reference client");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  auto server = chordova::testing::PulseServer::start({{"idle", "Idle 48", 48000, 2}}, false);
  if (!server) {
    std::fprintf(stderr, "no sound server: %s\n", server.error().c_str());
    return 1;
  }
  char pattern[] = "/tmp/idle-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;
  std::printf("idle CPU over %.0f s per case, %% of one core\n", seconds);
  print("server alone", measure(-1, (*server)->pid(), seconds), "no client");
  run_reference(**server, seconds);
  bool ok = true;
  for (std::uint32_t frames : {0u, 64u, 128u, 256u, 512u}) ok = run_program_case(**server, folder / "home", frames, seconds) && ok;
  std::error_code ec;
  fs::remove_all(folder, ec);
  return ok ? 0 : 1;
}
