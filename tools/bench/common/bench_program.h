// The built program for the playback benchmarks: a private sound server with
// one sink, the program playing to it from a temporary home, and its command
// and event connections. The home goes with the object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>

#include "app/playback/testing/event_socket.h"
#include "app/playback/testing/playback_program.h"
#include "app/testing/headless_program.h"
#include "testing/pulse_server.h"

namespace chordova::bench {

struct BenchProgram {
  std::unique_ptr<chordova::testing::PulseServer> server;
  std::filesystem::path home;
  std::unique_ptr<app::playback::testing::PlaybackProgram> program;
  std::unique_ptr<app::testing::IpcClient> ipc;
  std::unique_ptr<app::playback::testing::EventSocket> events;

  ~BenchProgram() {
    program.reset();
    if (!home.empty()) std::filesystem::remove_all(home);
  }
};

// Starts `binary` on a sink "Bench" at `rate` (PulseAudio, or PipeWire when
// CHORDOVA_SOUND_SERVER=pipewire), from a home under
// /tmp/`name`-XXXXXX; says why not on stderr and answers null.
inline std::unique_ptr<BenchProgram> start_bench_program(const char* binary, const std::string& name,
                                                         std::uint32_t rate) {
  auto bench = std::make_unique<BenchProgram>();
  auto server = chordova::testing::PulseServer::start_chosen({{"bench", "Bench", rate, 2}});
  if (!server) {
    std::fprintf(stderr, "no sound server: %s\n", server.error().c_str());
    return nullptr;
  }
  bench->server = std::move(*server);
  std::string pattern = "/tmp/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
  bench->home = pattern;
  std::string error;
  bench->program = app::playback::testing::PlaybackProgram::start(binary, bench->home / "home",
                                                                  bench->server->server(), &error);
  if (!bench->program) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  bench->ipc = std::make_unique<app::testing::IpcClient>(bench->program->base_url(), bench->program->token());
  bench->events =
      app::playback::testing::EventSocket::connect(bench->program->base_url(), bench->program->token(), &error);
  if (!bench->events) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  return bench;
}

}  // namespace chordova::bench
