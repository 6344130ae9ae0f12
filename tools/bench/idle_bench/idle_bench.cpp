// Measures how much of one core the built program and the sound server take
// while nothing plays: a private PulseAudio daemon with one idle null sink
// (no keeper stream), the program started headless on it with no buffer size
// chosen and then with each choice, and for reference a plain client at 50 ms
// latency. CPU is the change of utime + stime in /proc/<pid>/stat over the
// measured seconds; wake-ups are the change of each thread's context switches
// (voluntary and not) in /proc/<pid>/task/<tid>/status, summed by thread name.
//
// Then, per choice, how long a press of Play takes to be heard: a click
// track is played once the output has rested (or after 5 s when it never
// does), and the sink's monitor is recorded; the time from just before the
// engine_play request to the first frame above -40 dBFS at the sink. Set
// CHORDOVA_SOUND_SERVER=pipewire to measure on PipeWire's server.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <dirent.h>

#include "app/playback/testing/playback_program.h"
#include "app/testing/headless_program.h"
#include "testing/pulse_fixture.h"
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

// Context switches of each thread of `pid`, by thread id, with its name.
struct ThreadSwitches {
  std::string name;
  unsigned long long switches = 0;
};
std::map<int, ThreadSwitches> thread_switches(pid_t pid) {
  std::map<int, ThreadSwitches> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string folder = tasks + "/" + entry->d_name;
    ThreadSwitches t;
    std::getline(std::ifstream(folder + "/comm"), t.name);
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(0, colon);
      if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches") {
        t.switches += std::stoull(line.substr(colon + 1));
      }
    }
    out[std::atoi(entry->d_name)] = t;
  }
  ::closedir(dir);
  return out;
}

// Wake-ups a second over an interval, by thread name, from two readings.
std::map<std::string, double> wakeups_by_name(const std::map<int, ThreadSwitches>& before,
                                              const std::map<int, ThreadSwitches>& after, double seconds) {
  std::map<std::string, double> out;
  for (const auto& [tid, t] : after) {
    const auto was = before.find(tid);
    const unsigned long long start = was == before.end() ? 0 : was->second.switches;
    out[t.name] += static_cast<double>(t.switches - start) / seconds;
  }
  return out;
}

struct Load {
  double program = -1;  // % of one core
  double server = -1;
  double program_wakeups = -1;  // a second
  double server_wakeups = -1;
  std::map<std::string, double> threads;  // the program's, by name
};

// Both processes' CPU and wake-ups over `seconds`.
Load measure(pid_t program, pid_t server, double seconds) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto p0 = program > 0 ? cpu_ticks(program) : std::nullopt;
  const auto s0 = cpu_ticks(server);
  const auto pw0 = program > 0 ? thread_switches(program) : std::map<int, ThreadSwitches>{};
  const auto sw0 = thread_switches(server);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto p1 = program > 0 ? cpu_ticks(program) : std::nullopt;
  const auto s1 = cpu_ticks(server);
  const auto pw1 = program > 0 ? thread_switches(program) : std::map<int, ThreadSwitches>{};
  const auto sw1 = thread_switches(server);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Load load;
  if (p0 && p1) load.program = static_cast<double>(*p1 - *p0) / tick / elapsed * 100.0;
  if (s0 && s1) load.server = static_cast<double>(*s1 - *s0) / tick / elapsed * 100.0;
  const auto sum = [](const std::map<std::string, double>& m) {
    double total = 0;
    for (const auto& [name, rate] : m) total += rate;
    return total;
  };
  if (program > 0) {
    load.threads = wakeups_by_name(pw0, pw1, elapsed);
    load.program_wakeups = sum(load.threads);
  }
  load.server_wakeups = sum(wakeups_by_name(sw0, sw1, elapsed));
  return load;
}

void print(const std::string& what, const Load& load, const std::string& detail) {
  std::printf("%-22s program %6.2f %% %6.0f/s   server %6.2f %% %6.0f/s   %s\n", what.c_str(), load.program,
              load.program_wakeups, load.server, load.server_wakeups, detail.c_str());
  std::string threads;
  for (const auto& [name, rate] : load.threads) {
    if (rate >= 0.5) threads += "  \"" + name + "\" " + std::to_string(static_cast<int>(rate + 0.5)) + "/s";
  }
  if (!threads.empty()) std::printf("%-22s wake-ups by thread:%s\n", "", threads.c_str());
  std::fflush(stdout);
}

// Clicks on every beat (120 BPM) for `beats` beats.
std::string click_track(int beats) {
  nlohmann::json clicks = nlohmann::json::array();
  for (int beat = 0; beat < beats; ++beat) clicks.push_back({beat * 960, false});
  return nlohmann::json{{"ppq", 960},
                        {"beatTicks", 960},
                        {"endTick", beats * 960},
                        {"tempos", {{0, 120}}},
                        {"events", nlohmann::json::array()},
                        {"clicks", clicks},
                        {"passes", {0}}}
      .dump();
}

// Whether the program's output rests: the server shows it corked.
bool output_rests(chordova::testing::PulseServer& server) {
  return chordova::testing::sink_inputs_corked(server, "Chordova") == std::vector<bool>{true};
}

// Milliseconds from engine_play to the first loud frame at the sink, both
// bounds: the earliest time the reads allow (a sink that renders a block
// ahead passes its frames on early, so this may be early by one block) and
// the read that brought the frame (late by the recording's buffering). None
// when nothing was heard.
struct Heard {
  double earliest_ms = 0;
  double read_ms = 0;
};
std::optional<Heard> play_to_sound(chordova::testing::PulseServer& server, chordova::app::testing::IpcClient& ipc,
                                   std::uint32_t rate) {
  double pressed_ns = 0;
  auto recording = server.record_timed_while("idle.monitor", 3, rate, 1, [&] {
    pressed_ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    ipc.invoke("engine_play", "{}");
  });
  ipc.invoke("engine_pause", "{}");
  if (!recording) {
    std::fprintf(stderr, "%s\n", recording.error().c_str());
    return std::nullopt;
  }
  const auto onsets = chordova::testing::loud_onsets(recording->samples, 1, 0.01f, rate / 5);
  if (onsets.empty()) return std::nullopt;
  const std::uint64_t onset = onsets.front();
  std::optional<double> earliest_ns, read_ns;
  for (const auto& a : recording->arrivals) {
    if (a.frames <= onset) continue;
    if (!read_ns) read_ns = a.monotonic_ns;
    const double bound = a.monotonic_ns - static_cast<double>(a.frames - onset) * 1e9 / rate;
    if (!earliest_ns || bound < *earliest_ns) earliest_ns = bound;
  }
  if (!read_ns) return std::nullopt;
  return Heard{(*earliest_ns - pressed_ns) / 1e6, (*read_ns - pressed_ns) / 1e6};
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
  // Settled: the stream runs and the bank has loaded; then the output rests,
  // where it does.
  std::this_thread::sleep_for(3s);
  const auto rest_by = std::chrono::steady_clock::now() + 5s;
  while (!output_rests(server) && std::chrono::steady_clock::now() < rest_by) std::this_thread::sleep_for(50ms);
  const bool rests = output_rests(server);
  const auto answer = ipc.invoke("audio_output");
  const auto state = nlohmann::json::parse(answer.body, nullptr, false);
  std::string detail = "no output";
  std::uint32_t rate = 48000;
  if (state.is_object() && state["inUse"].is_object()) {
    detail = "buffer " + state["bufferFrames"].dump() + ", latency " +
             std::to_string(static_cast<int>(state["latencyMs"].get<double>() + 0.5)) + " ms";
    if (state["sampleRate"].is_number_unsigned()) rate = state["sampleRate"].get<std::uint32_t>();
  }
  detail += rests ? ", rests" : ", never rests";
  const std::string what =
      buffer_frames == 0 ? "program, no choice" : "program, " + std::to_string(buffer_frames) + " frames";
  print(what, measure(program->pid(), server.pid(), seconds), detail);
  // The piece is loaded after the measurement, as a player would open one.
  ipc.invoke("engine_load", R"({"generation": 1, "piece": )" + click_track(16) + "}");
  ipc.invoke("engine_set_click", R"({"on": true})");
  const auto load_rest_by = std::chrono::steady_clock::now() + 5s;
  while (rests && !output_rests(server) && std::chrono::steady_clock::now() < load_rest_by) {
    std::this_thread::sleep_for(50ms);
  }
  const bool from_rest = output_rests(server);
  const std::optional<Heard> heard = play_to_sound(server, ipc, rate);
  if (heard) {
    std::printf("%-22s play to first sound %6.1f ms (recorded by %.1f ms), %s\n", "", heard->earliest_ms,
                heard->read_ms, from_rest ? "from rest" : "the output running");
  } else {
    std::printf("%-22s play to first sound: nothing heard\n", "");
  }
  std::fflush(stdout);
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
  auto server = chordova::testing::PulseServer::start_chosen({{"idle", "Idle 48", 48000, 2}}, false);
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
