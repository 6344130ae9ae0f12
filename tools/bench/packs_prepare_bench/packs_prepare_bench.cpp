// packs_prepare of the shipped guitar, bass and kit (six slots, each
// instrument twice) with the high-gain and bass tones, timed from the client:
// cold is the first request after the program started (the grooves' kit is
// already loaded then, as it always is), warm the same request repeated with
// every sound cached. Goals: 1 s cold, 20 ms warm.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/bench/common/bench_program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRequest = R"({"slots": [
  ["chordova-guitar", "electric"], ["chordova-bass", "bass"], ["chordova-drums", "kit"],
  ["chordova-guitar", "electric"], ["chordova-bass", "bass"], ["chordova-drums", "kit"]],
  "tones": [{"channel": 0, "pack": "chordova-guitar", "tone": "high_gain"},
            {"channel": 1, "pack": "chordova-bass", "tone": "bass"}], "owner": "tab"})";
constexpr const char* kReady = "[null,null,null,null,null,null]";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool wait_for(chordova::bench::BenchProgram& bench, const std::string& text) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (bench.program->log_text().find(text) == std::string::npos) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Milliseconds of one request, or a negative number when it failed.
double timed(chordova::bench::BenchProgram& bench) {
  const auto start = Clock::now();
  auto answer = bench.ipc->invoke("packs_prepare", kRequest);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (answer.status != 200 || answer.body != kReady) {
    std::fprintf(stderr, "packs_prepare: %ld %s\n", answer.status, answer.body.c_str());
    return -1;
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int cold_runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const int warm_rounds = argc > 2 ? std::atoi(argv[2]) : 30;
  std::vector<double> cold, warm;
  for (int run = 0; run < cold_runs; ++run) {
    auto bench = chordova::bench::start_bench_program(CHORDOVA_BINARY, "packs-prepare-bench", 48000);
    if (!bench) return 1;
    // The request waits for the General MIDI bank; it is timed once both loaders are done.
    if (!wait_for(*bench, "drum kit loaded") || !wait_for(*bench, "General-MIDI bank")) {
      std::fprintf(stderr, "the loaders did not finish:\n%s\n", bench->program->log_text().c_str());
      return 1;
    }
    const double first = timed(*bench);
    if (first < 0) return 1;
    cold.push_back(first);
    if (run + 1 < cold_runs) continue;
    for (int i = 0; i < warm_rounds; ++i) {
      const double ms = timed(*bench);
      if (ms < 0) return 1;
      warm.push_back(ms);
    }
    const std::string log = bench->program->log_text();
    const auto line = log.rfind("instruments loaded");
    if (line != std::string::npos) {
      std::printf("last log line: %s\n", log.substr(log.rfind('\n', line) + 1, log.find('\n', line) - log.rfind('\n', line) - 1).c_str());
    }
  }
  std::printf("packs_prepare, 6 slots and 2 tones of the shipped packs\n");
  std::printf("  cold: median %.1f ms of %d runs (goal 1000 ms)\n", median(cold), cold_runs);
  std::printf("  warm: median %.2f ms, max %.2f ms of %d rounds (goal 20 ms)\n", median(warm),
              *std::max_element(warm.begin(), warm.end()), warm_rounds);
  return 0;
}
