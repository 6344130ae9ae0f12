// Render-callback CPU time per buffer (p50, p99, max) at 64 and 256 frames
// for a dense song with clicks and a drone, against the buffer period; and
// the offline renderer's real-time factor. Run: engine_bench [seconds] [bank.sf2].
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/output_stream.h"
#include "engine/soundfont_synth.h"
#include "tools/bench/common/banks.h"
#include "tools/bench/common/timing.h"
#include "tools/render/render_song.h"

namespace {

using namespace chordova::engine;
using chordova::bench::Bank;
using chordova::bench::Figures;

// 16 channels, a note on each every sixteenth, controllers every beat,
// clicks on every beat, for `beats` beats at 120 BPM.
SongInput dense_song(std::uint64_t beats) {
  SongInput in;
  // With a beat of 960 ticks, beat b starts at b * 960 and a sixteenth is 240 ticks.
  in.ppq = in.beat_ticks = 960;
  in.end_tick = beats * 960;
  in.tempos = {{0, 120.0}};
  for (std::uint64_t b = 0; b < beats; ++b) {
    in.clicks.push_back({b * 960, static_cast<std::uint8_t>(b % 4 == 0)});
    if (b % 16 == 0) in.passes.push_back(b * 960);
    for (std::uint8_t c = 0; c < 16; ++c) {
      // The controller number sits in the low byte and its value in the high byte: channel 3 gives
      // 7 | 93 << 8 = 23815. Values run from 90 to 105, within MIDI's limit of 127.
      in.events.push_back({2, c, static_cast<std::uint16_t>(7 | (90 + c) << 8), 0, b * 960});
      for (int s = 0; s < 4; ++s) {
        const std::uint64_t tick = b * 960 + s * 240;
        // The modulo keeps keys within 40 to 79: channel 13 at its last sixteenth gives 40 + 42 %
        // 40 = 42.
        const auto key = static_cast<std::uint8_t>(40 + (c * 3 + s) % 40);
        in.events.push_back({0, c, static_cast<std::uint16_t>(key | 90 << 8), 0, tick});
        // Each note ends 40 ticks before the next sixteenth, and the last one 40 ticks before
        // end_tick. The next channel starts again at the beat, so the events are not in tick order
        // overall.
        in.events.push_back({1, c, key, 0, tick + 200});
      }
    }
  }
  return in;
}

// Builds new rings, engine, synthesizer and song on each call, so no sounding notes or queued
// commands carry over between buffer sizes. The bank is a shared pointer taken by value, so moving
// it below leaves the caller's copy usable.
Figures time_callback(std::uint32_t buffer, double seconds, std::shared_ptr<const SynthesizerSource> bank) {
  constexpr double kRate = 48000;
  auto rings = make_engine_rings();
  auto engine = make_engine(kRate, rings);
  prepare(*engine, kRate, 2);
  auto synth = create_gm_synth(std::move(bank), 48000);
  // Two beats a second at 120 BPM, plus 8 beats (4 s) so that the song outlasts the measurement:
  // 20 s gives 48 beats, or 24 s.
  const auto beats = static_cast<std::uint64_t>(seconds * 2) + 8;
  auto song = std::make_unique<Song>(std::move(*build_song(dense_song(beats))));
  push_command(*rings, EngineCommand::set_general_midi(std::move(*synth)));
  push_command(*rings, EngineCommand::load_song(std::move(song)));
  push_command(*rings, EngineCommand::set_click(true));
  push_command(*rings, EngineCommand::set_click_subdivision(2));
  push_command(*rings, EngineCommand::set_drone(1, 0.5f, 45));
  // Play is queued last, behind the synthesizer, song, click and drone it is to sound with.
  push_command(*rings, EngineCommand::simple(CommandTag::Play));
  return chordova::bench::time_render_callback(*engine, *rings, buffer, seconds, kRate);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const char* soundfont = argc > 2 ? argv[2] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  // The path doubles as the bank's name in the table.
  const std::vector<Bank> banks = chordova::bench::load_banks(soundfont, soundfont);
  std::printf("render callback, dense song (16 channels of sixteenths, triplet clicks, drone), %.0f s of audio\n",
              seconds);
  std::printf("%-40s %8s %10s %10s %10s %10s %8s\n", "synthesizer", "frames", "p50 us", "p99 us", "max us",
              "period us", "p99 %");
  for (const Bank& bank : banks) {
    for (std::uint32_t buffer : {64u, 256u}) {
      const Figures f = time_callback(buffer, seconds, bank.source);
      // The last column is the share of the period that the p99 buffer takes: 64 frames at 48 kHz
      // last 1333.33 us, so a p99 of 40 us prints as 3.00%.
      std::printf("%-40s %8u %10.2f %10.2f %10.2f %10.2f %7.2f%%\n", bank.name.c_str(), buffer, f.p50_us, f.p99_us,
                  f.max_us, f.period_us, 100.0 * f.p99_us / f.period_us);
    }
  }
  // Click, subdivision and drone note repeat what time_callback sets, and the song is built the
  // same way, so both measurements carry a like load.
  chordova::render::RenderOptions options;
  options.click = true;
  options.subdivision = 2;
  options.drone_note = 45;
  options.seconds = seconds;
  // A second bank exists only when the SoundFont loaded; otherwise this option keeps its default.
  if (banks.size() > 1) options.soundfont = soundfont;
  const auto wav = std::filesystem::temp_directory_path() / "engine_bench_render.wav";
  auto report = chordova::render::render_song(dense_song(static_cast<std::uint64_t>(seconds * 2) + 8), options, wav);
  // Only the report is needed, so the file goes before the result is checked and a failed render
  // leaves none behind either.
  std::filesystem::remove(wav);
  if (!report) {
    std::fprintf(stderr, "render failed: %s\n", report.error().c_str());
    return 1;
  }
  std::printf("offline render (%s): %.1f s of audio in %.3f s, %.1f x real time\n",
              banks.size() > 1 ? soundfont : "sine stand-in", report->audio_seconds, report->wall_seconds,
              report->realtime_factor);
  return 0;
}
