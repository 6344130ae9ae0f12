// Render-callback CPU time per buffer (p50, p99, max) in metronome mode at 64
// and 256 frames, for clicks with subdivisions and skips and for the densest
// grooves, against the buffer period. The General MIDI synthesizers idle as
// they do in the program. Run: metronome_bench [seconds] [bank.sf2].
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/soundfont_synth.h"
#include "tools/bench/common/banks.h"
#include "tools/bench/common/timing.h"

namespace {

using namespace chordova::engine;
using chordova::bench::Bank;
using chordova::bench::Figures;

struct Scenario {
  const char* name;
  MetronomeParams params;
};

// The accent mask sets bits 0, 3 and 6, all within the seven beats. The callers pass subdivision 1
// for eighths and 2 for triplets.
MetronomeParams click_with(std::uint16_t bpm, std::uint8_t subdivision, std::uint8_t skip) {
  MetronomeParams p;
  p.bpm = bpm;
  p.count_in = 1;
  p.subdivision = subdivision;
  p.skip_percent = skip;
  p.beats = 7;
  p.accents = 0b1001001;
  return p;
}

// Selects a groove by index through sound_kind 1; subdivision, skips, beats and accents keep their
// defaults.
MetronomeParams groove_at(std::uint8_t index, std::uint16_t bpm) {
  MetronomeParams p;
  p.bpm = bpm;
  p.count_in = 1;
  p.sound_kind = 1;
  p.sound_index = index;
  return p;
}

// Builds new rings and a new engine for every measurement, so nothing carries over from the row
// before. Both commands are queued before timing starts, the synthesizer ahead of the metronome.
// If no synthesizer can be made from the bank, the metronome is measured without one.
Figures time_callback(std::uint32_t buffer, double seconds, const MetronomeParams& params,
                      std::shared_ptr<const SynthesizerSource> bank) {
  constexpr double kRate = 48000;
  auto rings = make_engine_rings();
  auto engine = make_engine(kRate, rings);
  prepare(*engine, kRate, 2);
  auto synth = create_gm_synth(std::move(bank), 48000);
  if (synth) push_command(*rings, EngineCommand::set_general_midi(std::move(*synth)));
  // The first argument is the same in every run, so rows differ only by scenario, bank and buffer.
  push_command(*rings, EngineCommand::start_metronome(0x5eed, params));
  return chordova::bench::time_render_callback(*engine, *rings, buffer, seconds, kRate);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const char* soundfont = argc > 2 ? argv[2] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  const std::vector<Bank> banks = chordova::bench::load_banks(soundfont, "SoundFont");
  const Scenario scenarios[] = {
      {"click 7/4, triplets, 30% skip, 300 BPM", click_with(300, 2, 30)},
      {"click 7/4, eighths, 240 BPM", click_with(240, 1, 0)},
      {"rock-halftime-sixteenths, 240 BPM", groove_at(1, 240)},
      {"metal-blast-beat, 300 BPM", groove_at(5, 300)},
  };
  std::printf("metronome mode render callback, %.0f s of audio per row, 48 kHz\n", seconds);
  std::printf("%-40s %-14s %6s %9s %9s %9s %10s %7s\n", "metronome", "synthesizers", "frames", "p50 us", "p99 us",
              "max us", "period us", "p99 %");
  for (const Scenario& s : scenarios) {
    for (const Bank& bank : banks) {
      // At 48 kHz, 64 frames last 1333.33 us and 256 frames last 5333.33 us.
      for (std::uint32_t buffer : {64u, 256u}) {
        const Figures f = time_callback(buffer, seconds, s.params, bank.source);
        // The last column is p99 as a share of the period: 20 us against 1333.33 us prints 1.50%.
        std::printf("%-40s %-14s %6u %9.2f %9.2f %9.2f %10.2f %6.2f%%\n", s.name, bank.name.c_str(), buffer, f.p50_us,
                    f.p99_us, f.max_us, f.period_us, 100.0 * f.p99_us / f.period_us);
      }
    }
  }
  return 0;
}
