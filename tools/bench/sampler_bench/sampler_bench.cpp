// 256 voices of a pack instrument (six looped sox plucks at 44.1 kHz, made
// here) rendered by our sampler, and 256 voices of the clean electric guitar
// rendered by FluidSynth's library in the same run, taking turns second by
// second so both meet the same load: one core, fourth-order
// interpolation, chorus and reverb off, 64-frame blocks at 48 kHz, CPU time
// of this thread. Then the engine's render callback at 64 frames with 64
// auditioned voices on the sampler: p50, p99 and max against the period.
// Run: sampler_bench [seconds] [--bank FILE.sf2]
#include <fluidsynth.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/test_temp_folder.h"
#include "packs/test_support.h"
#include "engine/engine.h"
#include "engine/pack_sampler.h"
#include "tools/bench/common/timing.h"
#include "tools/render/pack_sounds.h"

namespace {

namespace fs = std::filesystem;
using namespace chordova::engine;

constexpr std::uint32_t kRate = 48000;
// At 48 kHz a block of 64 frames lasts 1.33 ms, which is the period the callback has to keep to.
constexpr std::size_t kBlock = 64;
constexpr std::size_t kVoices = 256;

// CPU time of the calling thread alone: waiting is not counted, and neither is work done on other
// threads, so both renderers must do all their work on this one.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Six plucks, each looping over its last two seconds, answering the keys
// around its root.
bool make_pack(const fs::path& folder) {
  fs::create_directories(folder / "gtr");
  std::string sfz;
  // Each root becomes a pitch in equal temperament from A4 = 440 Hz at key 69: root 57 is twelve
  // semitones lower, so 220 Hz.
  const int roots[] = {40, 47, 52, 57, 64, 71};
  for (int i = 0; i < 6; ++i) {
    const double hz = 440.0 * std::pow(2.0, (roots[i] - 69) / 12.0);
    const std::string name = fmt::format("p{}.wav", roots[i]);
    if (!shell(fmt::format("sox -n -r 44100 -c 1 -b 16 '{}' synth 3 pluck {:.4f}", (folder / "gtr" / name).string(),
                           hz))) {
      return false;
    }
    // The outer regions stretch to keys 0 and 127, so no key is without a sample. The loop runs
    // from 1.0 s to about 2.99 s; its end, 132000, must stay within the 132300 frames of a
    // three-second file.
    sfz += fmt::format("<region> sample={} lokey={} hikey={} pitch_keycenter={} loop_mode=loop_continuous "
                       "loop_start=44100 loop_end=132000\n",
                       name, i == 0 ? 0 : roots[i] - 3, i == 5 ? 127 : roots[i] + 3, roots[i]);
  }
  chordova::packs::testing::write_file(folder / "gtr" / "gtr.sfz", sfz);
  chordova::packs::testing::write_file(
      folder / "pack.json", chordova::packs::testing::manifest_json("bench", {{"gtr", "electric", "gtr/gtr.sfz"}}));
  return true;
}

std::size_t active(const PackSampler& s) {
  return static_cast<std::size_t>(
      std::count_if(s.voices().begin(), s.voices().end(), [](const SamplerVoice& v) { return v.active; }));
}

// Totals carried through all the render calls of one side. least_voices starts at the largest
// value, so the first count replaces it.
struct Run {
  double cpu = 0;
  std::size_t least_voices = ~std::size_t{0};
};

// Strikes its 256 notes once, in the constructor, and never again: the looped samples are what
// keep them sounding for the whole run.
class Ours {
 public:
  explicit Ours(std::shared_ptr<const chordova::packs::LoadedInstrument> inst)
      : sampler_(sampler_new({std::move(inst)}, {}, kRate)) {
    for (std::uint8_t c = 0; c < 4; ++c) sampler_->set_channel_instrument(c, true, 0);
    for (std::size_t i = 0; i < kVoices; ++i) {
      // Channels 0 to 3 and keys 38 to 77 repeat together every 40 notes: i = 0 and i = 40 both
      // give channel 0, key 38. The pluck_id is what sets such notes apart.
      VoiceStart v;
      v.channel = static_cast<std::uint8_t>(i % 4);
      v.note = static_cast<std::uint8_t>(38 + i % 40);
      v.pluck_id = static_cast<std::int32_t>(i);
      sampler_->note_on(v, 100, false);
    }
  }
  void render(std::size_t blocks, Run& run) {
    const double t0 = thread_seconds();
    for (std::size_t b = 0; b < blocks; ++b) {
      // Cleared for each block so that nothing of the last one is left in the mix; the clearing is
      // part of our measured time.
      std::fill(left_.begin(), left_.end(), 0.0f);
      std::fill(right_.begin(), right_.end(), 0.0f);
      sampler_->begin_block();
      sampler_->render_voices(left_.data(), right_.data(), 0, kBlock, SongClock{});
      sampler_->render_strips(left_.data(), right_.data(), kBlock);
    }
    run.cpu += thread_seconds() - t0;
    // Counted after the clock has been read, once per call, so the count costs our side nothing.
    run.least_voices = std::min(run.least_voices, active(*sampler_));
  }

 private:
  std::unique_ptr<PackSampler> sampler_;
  std::vector<float> left_ = std::vector<float>(kBlock), right_ = std::vector<float>(kBlock);
};

// Unlike the looped plucks, these notes may die away, so render keeps striking new ones to hold
// the load near 256 voices.
class Fluid {
 public:
  explicit Fluid(const std::string& bank) {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    settings_ = new_fluid_settings();
    // The settings have to be in place before new_fluid_synth, which reads them as it builds the
    // synthesizer. The polyphony must not be below the number fill waits for, or its loop could
    // never end.
    fluid_settings_setnum(settings_, "synth.sample-rate", kRate);
    fluid_settings_setint(settings_, "synth.polyphony", static_cast<int>(kVoices));
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    fluid_settings_setint(settings_, "synth.chorus.active", 0);
    fluid_settings_setint(settings_, "synth.reverb.active", 0);
    synth_ = new_fluid_synth(settings_);
    loaded_ = fluid_synth_sfload(synth_, bank.c_str(), 1) != FLUID_FAILED;
    fluid_synth_set_interp_method(synth_, -1, FLUID_INTERP_4THORDER);
    for (int c = 0; c < 16; ++c) fluid_synth_program_change(synth_, c, 27);
    fill();
  }
  ~Fluid() {
    // The synthesizer goes first, as it still refers to the settings.
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }
  bool loaded() const { return loaded_; }
  void render(std::size_t blocks, Run& run) {
    const double t0 = thread_seconds();
    for (std::size_t b = 0; b < blocks; ++b) {
      fluid_synth_write_float(synth_, static_cast<int>(kBlock), left_.data(), 0, 1, right_.data(), 0, 1);
      // Topped up every 16 blocks (21 ms), so it always renders close to 256.
      if (b % 16 == 0) {
        // Counted before the top-up, so the figure is the low point since the last one and not the
        // refilled 256. The count and the new notes fall within the timed span.
        run.least_voices =
            std::min(run.least_voices, static_cast<std::size_t>(fluid_synth_get_active_voice_count(synth_)));
        fill();
      }
    }
    run.cpu += thread_seconds() - t0;
  }

 private:
  // Strikes notes (channels other than the drums, keys 40 to 79) until the
  // synthesizer holds 256 voices.
  void fill() {
    // Asks the synthesizer for its count and does not count strikes, because one note can start
    // more than one voice.
    while (fluid_synth_get_active_voice_count(synth_) < static_cast<int>(kVoices)) {
      // Each channel gets 40 keys before the next has its turn, and 9, the drum channel, is
      // stepped over: next_ = 360 gives 9, moved to 10, and 599 gives 14, moved to 15. At 600 it
      // is back at channel 0. next_ lives on between calls, so a top-up goes on where the last one
      // stopped.
      int channel = static_cast<int>(next_ / 40 % 15);
      if (channel >= 9) ++channel;
      fluid_synth_noteon(synth_, channel, 40 + static_cast<int>(next_ % 40), 100);
      ++next_;
    }
  }

  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  bool loaded_ = false;
  unsigned next_ = 0;
  std::vector<float> left_ = std::vector<float>(kBlock), right_ = std::vector<float>(kBlock);
};

chordova::bench::Figures callback(std::shared_ptr<const chordova::packs::LoadedInstrument> inst, double seconds,
                                  std::size_t& voices) {
  auto rings = make_engine_rings();
  auto engine = make_engine(kRate, rings);
  prepare(*engine, kRate, 2);
  auto sampler = sampler_new({std::move(inst)}, {}, kRate);
  // Ownership moves away with the command below, so this plain pointer is kept to count the voices
  // afterwards. It may be used only while the sampler is alive.
  PackSampler* watched = sampler.get();
  // Pushed ahead of the audition, so the sampler is in place before its notes arrive.
  push_command(*rings, EngineCommand::set_instrument_sampler(std::move(sampler)));
  auto request = std::make_unique<AuditionRequest>();
  request->target_kind = 1;
  request->target = 0;
  // Entries 0 to 63 strike at time 0, and 64 to 127 repeat the same ids and keys with 0 in place
  // of 100. Those lie one second past the measurement, at 61000 ms for a run of 60 s, so all the
  // notes are held while it is timed. Keys 40 to 63 come twice, under different ids.
  for (std::uint32_t i = 0; i < 64; ++i) {
    const auto key = static_cast<std::uint8_t>(40 + i % 40);
    request->events[i] = {0, 0, i, key, 100, 0};
    request->events[64 + i] = {seconds * 1000 + 1000, 0, i, key, 0, 0};
  }
  request->count = 128;
  push_command(*rings, EngineCommand::audition(std::move(request)));
  auto figures = chordova::bench::time_render_callback(*engine, *rings, kBlock, seconds, kRate);
  voices = active(*watched);
  return figures;
}

}  // namespace

// execv starts the program afresh with the same arguments; the variable is then "1", so the branch
// is not taken a second time. Should execv fail, the run simply goes on in this process.
int main(int argc, char** argv) {
  // FluidSynth's OpenMP workers would spin on other cores: one core means
  // one thread, and the runtime reads this only when it loads.
  if (const char* omp = std::getenv("OMP_NUM_THREADS"); omp == nullptr || std::string(omp) != "1") {
    ::setenv("OMP_NUM_THREADS", "1", 1);
    ::execv("/proc/self/exe", argv);
  }
  double seconds = 60;
  std::string bank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // --bank takes the next argument as its value. Anything else is read as seconds and raised to
    // at least 1, so a word that is no number gives a run of one second.
    if (a == "--bank" && i + 1 < argc) bank = argv[++i];
    else seconds = std::max(1.0, std::atof(argv[i]));
  }
  chordova::base::TestTempFolder dir;
  if (!make_pack(dir / "pack")) {
    std::fprintf(stderr, "sampler_bench: sox could not make the plucks\n");
    return 1;
  }
  auto inst = chordova::render::load_pack_instrument({dir / "pack", "gtr"}, false);
  if (!inst) {
    std::fprintf(stderr, "sampler_bench: %s\n", inst.error().c_str());
    return 1;
  }
  Fluid theirs(bank);
  if (!theirs.loaded()) {
    std::fprintf(stderr, "sampler_bench: FluidSynth could not load %s\n", bank.c_str());
    return 1;
  }
  // Both sides are built before the loop, so loading and the first strikes are not in the measured
  // time.
  Ours mine(*inst);
  // Second by second, one then the other, so both meet the same load.
  Run ours_run, fluid_run;
  const std::size_t per_second = kRate / kBlock;
  for (double done = 0; done < seconds; done += 1) {
    // A block count for one second, 750, or less on the last pass: 2.5 seconds give 750, 750 and
    // 375 blocks. Both sides get the same number.
    const auto blocks = static_cast<std::size_t>(std::min(1.0, seconds - done) * static_cast<double>(per_second));
    mine.render(blocks, ours_run);
    theirs.render(blocks, fluid_run);
  }
  std::printf("sampler_bench: %zu voices for %.0f s at %u Hz in %zu-frame blocks, one thread\n", kVoices, seconds,
              kRate, kBlock);
  std::printf("%-34s %10s %10s %10s\n", "", "ours", "fluidsynth", "ours/fluid");
  std::printf("%-34s %10.3f %10.3f %10.2f   (goal <= 0.50)\n", "render CPU time (s)", ours_run.cpu, fluid_run.cpu,
              ours_run.cpu / fluid_run.cpu);
  std::printf("%-34s %10zu %10zu\n", "fewest voices sounding", ours_run.least_voices, fluid_run.least_voices);
  std::size_t voices = 0;
  // Runs after the comparison, with an engine and a sampler of its own, for the same number of
  // seconds. A quarter of the 1333 us period is about 333 us, which p99 should not exceed; the
  // result is printed and does not change the exit status.
  const auto f = callback(*inst, seconds, voices);
  std::printf("render callback, 64 frames, %zu voices: p50 %.1f us, p99 %.1f us (%.1f %% of the %.0f us period; "
              "goal <= 25 %%), max %.1f us\n",
              voices, f.p50_us, f.p99_us, 100 * f.p99_us / f.period_us, f.period_us, f.max_us);
  return 0;
}
