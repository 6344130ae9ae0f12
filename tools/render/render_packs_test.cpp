// Renders on pack instruments made at test time: a drum kit from Debian's
// sonic-pi samples under the grooves, and an instrument of plucks that sox
// synthesises at known roots, whose rendered pitch is measured.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include "engine/beats/shipped_beat.h"
#include "engine/engine.h"
#include "packs/test_support.h"
#include "testing/shell_command.h"
#include "tools/render/render_audition.h"
#include "tools/render/render_metronome.h"
#include "tools/render/render_song.h"
#include "tools/render/render_test_support.h"

namespace chordova::render {
namespace {

namespace fs = std::filesystem;

const fs::path kSonicPi = "/usr/share/sonic-pi/samples";
// Kit files and renders share this rate, so the kit's samples play without resampling, and a time
// in seconds times 48000 is a frame number.
constexpr std::uint32_t kRate = 48000;

// ASSERT_EQ needs a void function and returns from this one alone: after a failed command the
// caller still goes on to its next step, with the test already marked as failed.
void shell(const std::string& command) {
  const auto out = chordova::testing::run_shell(command);
  ASSERT_EQ(out.status, 0) << command << "\n" << out.text;
}

class PackRenders : public testing::RenderTest {
 protected:
  // The samples are checked before the base class installs its real-time hooks. A fatal failure
  // here makes GoogleTest skip the test body, but TearDown still runs and clears the hooks.
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(kSonicPi)) << kSonicPi << " is missing: run scripts/setup";
    RenderTest::SetUp();
  }
};

// The first channel of a render at 48 kHz.
std::vector<float> left_of(const fs::path& wav) { return testing::first_channel(wav, kRate); }

// The sonic-pi sample each drum key of the grooves plays, by family.
std::string sonic_sample(std::uint8_t key) {
  switch (key) {
    case 35: return "bd_fat";
    case 36: return "drum_heavy_kick";
    case 37: return "drum_snare_soft";
    case 38: case 40: return "drum_snare_hard";
    case 39: return "perc_snap";
    case 42: case 44: return "drum_cymbal_closed";
    case 46: return "drum_cymbal_open";
    case 49: case 57: return "drum_cymbal_hard";
    case 51: case 59: return "drum_cymbal_soft";
    case 52: case 55: return "drum_splash_hard";
    case 53: return "drum_cymbal_pedal";
    case 41: case 43: return "drum_tom_lo_hard";
    case 45: case 47: return "drum_tom_mid_hard";
    case 48: case 50: return "drum_tom_hi_hard";
    // Other keys get this name, so make_kit has a file to cut for whatever key a groove strikes.
    default: return "drum_cowbell";
  }
}

// A kit pack with every key the grooves strike (and 49 for the opening
// crash), each a 100 ms cut of a sonic-pi sample at 48 kHz starting at its
// first sound: played at its own rate, so the render is the sum of the hits'
// samples, each shortened only by the kit's chokes.
fs::path make_kit(const fs::path& root, std::span<const engine::ShippedBeat> grooves) {
  // A set, so a key struck in several grooves is cut once and gets one region.
  std::set<std::uint8_t> keys{49};
  for (const auto& g : grooves) {
    for (const auto& h : g.hits) keys.insert(h.key);
  }
  const fs::path folder = root / "kit-pack";
  fs::create_directories(folder / "kit");
  std::string sfz;
  for (std::uint8_t key : keys) {
    const std::string name = fmt::format("k{}.wav", key);
    // silence must come first: it drops the quiet lead, so trim then keeps up to 4800 frames of
    // sound and a hit is heard from the frame it starts on. fade takes the last 20 ms down to
    // zero, so the cut does not end in a click.
    shell(fmt::format("sox '{}' -r {} -c 1 -b 16 '{}' silence 1 1 0.5% trim 0 0.1 fade 0 0.1 0.02",
                      (kSonicPi / (sonic_sample(key) + ".flac")).string(), kRate, (folder / "kit" / name).string()));
    // key= sets the low key, the high key and the root together, so a region answers one key and
    // plays it unshifted. The groove test relies on this when it looks samples up by lokey.
    sfz += fmt::format("<region> sample={} key={}\n", name, key);
  }
  packs::testing::write_file(folder / "kit" / "kit.sfz", sfz);
  packs::testing::write_file(folder / "pack.json", packs::testing::manifest_json("kit", {{"kit", "drums", "kit/kit.sfz"}}));
  return folder;
}

TEST_F(PackRenders, EachGrooveHitOfTheKitSoundsOnItsFrame) {
  const auto grooves = engine::load_shipped_beats();
  ASSERT_EQ(grooves.size(), 8u);
  const fs::path pack = make_kit(dir.path(), grooves);
  // Loaded here for its frames and key map, from which the expected sum is built; render_metronome
  // is handed just the folder and the id.
  auto kit = load_pack_instrument({pack, "kit"}, true);
  ASSERT_TRUE(kit.has_value()) << kit.error();
  const packs::LoadedInstrument& inst = **kit;
  ASSERT_TRUE(inst.drum_keys);
  std::map<std::uint8_t, const packs::LoadedSample*> sample_of;  // by the key a region covers
  for (const auto& r : inst.regions) sample_of[r.lokey] = &inst.samples[r.sample];

  constexpr float kVolume = 0.07f;  // keeps the loudest groove under the limiter's knee
  // Drum channel: volume 100 squared, centre pan, gain 0.7 for click gain 1.
  const double e = 100.0 / 127.0;
  // In numbers: 100/127 squared is about 0.620, and pan 64 of 127 leaves cos(0.7916), about 0.703,
  // on the first channel; times 0.7 that makes about 0.305.
  const double channel = e * e * std::cos(64.0 / 127 * std::numbers::pi / 2) * 0.7;
  std::size_t total_choked = 0;
  for (std::uint8_t index = 0; index < grooves.size(); ++index) {
    SCOPED_TRACE(std::string(engine::kShippedBeatIds[index]));
    const engine::ShippedBeat& g = grooves[index];
    MetronomeRenderOptions o;
    o.params.bpm = 60;  // two 4/4 bars in 8 s: a tick is 100 frames
    o.params.sound_kind = 1;
    o.params.sound_index = index;
    o.seconds = 8.0;
    o.volume = kVolume;
    o.kit = PackInstrumentRef{pack, "kit"};
    const fs::path wav = dir / "groove.wav";
    auto report = render_metronome(o, wav);
    ASSERT_TRUE(report.has_value()) << report.error();
    const auto x = left_of(wav);
    // This is also 2 * 1920 ticks of 100 frames, so the hits kept below all start inside the
    // render.
    ASSERT_EQ(x.size(), 384000u);

    struct Struck {
      std::uint64_t frame;
      std::uint8_t key;  // as the kit maps it
      double gain;
    };
    // Must stay in frame order: the search for a choking hit looks only forward and stops at the
    // first hit past the end of the sound.
    std::vector<Struck> hits;
    // Velocity 79 gives half the channel gain, and each 16 steps above it multiply that by 2.15:
    // velocity 127 is three such steps, so 2.15^3 * 0.5, about 4.97 times the channel gain. A key
    // the kit cannot play adds nothing.
    auto strike = [&](std::uint64_t frame, std::uint8_t key, std::uint8_t velocity) {
      const packs::DrumKey& mapped = (*inst.drum_keys)[key];
      if (mapped.playable) hits.push_back({frame, mapped.key, std::pow(2.15, (velocity - 79) / 16.0) * 0.5 * channel});
    };
    // The render is expected to open with a crash of its own unless the groove already strikes one
    // of these four keys before beat_ticks().
    bool crash = false;
    for (const engine::BeatHit& hit : g.hits) {
      if (hit.tick < g.beat_ticks() && (hit.key == 49 || hit.key == 52 || hit.key == 55 || hit.key == 57)) crash = true;
    }
    // Added ahead of the groove's hits because it starts on frame 0, which keeps the list in frame
    // order. It can be choked like any other hit.
    if (!crash) strike(0, 49, 127);
    for (const engine::BeatHit& hit : g.hits) {
      if (hit.tick < 2 * 1920) strike(hit.tick * 100, hit.key, hit.velocity);
    }
    // Each sound plays whole unless a later hit chokes it: a cymbal struck
    // again rings 50 ms and fades over 50 ms; another drum struck again, or
    // any hi-hat after a hi-hat, fades it over 30 ms.
    auto cymbal = [](std::uint8_t k) { return k == 49 || k == 51 || k == 52 || k == 53 || k == 55 || k == 57 || k == 59; };
    auto hi_hat = [](std::uint8_t k) { return k == 22 || k == 26 || k == 42 || k == 44 || k == 46; };
    // Summed in double and without volume or output gain; expect_render_is applies those through
    // its scale argument.
    std::vector<double> expected(x.size());
    std::size_t choked = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const Struck& h = hits[i];
      const auto& frames = sample_of.at(h.key)->frames;
      // The largest frame number means no fade, since t cannot reach it.
      std::uint64_t fade_from = ~std::uint64_t{0}, fade = 1;
      // Looks for the first later hit that cuts this sound while it still has frames left. With
      // 4800 frames and 100 frames a tick, that is a hit less than 48 ticks later; one on the same
      // frame counts too.
      for (std::size_t j = i + 1; j < hits.size() && hits[j].frame < h.frame + frames.size(); ++j) {
        const std::uint8_t k = hits[j].key;
        if (k == h.key && cymbal(k)) {
          fade_from = hits[j].frame + 2400;
          fade = 2400;
        } else if (k == h.key || (hi_hat(k) && hi_hat(h.key) && !cymbal(h.key))) {
          // Example: an open hi-hat (46) from frame 0 and a closed one (42) at frame 1000 are
          // different keys, yet the first fades from frame 1000 and is gone by 2440.
          fade_from = hits[j].frame;
          fade = 1440;
        } else {
          continue;
        }
        ++choked;
        // The first choking hit decides: the hits are in order, so a later one could not start the
        // fade any sooner.
        break;
      }
      for (std::size_t n = 0; n < frames.size() && h.frame + n < expected.size(); ++n) {
        const std::uint64_t t = h.frame + n;
        double level = 1;
        if (t >= fade_from) {
          const std::uint64_t k = t - fade_from;
          if (k >= fade) break;
          // Falls in equal steps and ends on zero: with a fade of 1440 the first frame is at
          // 1439/1440, frame 719 at one half and frame 1439 at 0.
          level = static_cast<double>(fade - 1 - k) / static_cast<double>(fade);
        }
        expected[t] += h.gain * level * frames[n] / 32768.0;
      }
    }
    const std::size_t struck = hits.size();
    total_choked += choked;
    EXPECT_GT(struck, 16u);
    // The last argument is the level the loudest frame must pass, so a render that is silent or
    // far too quiet fails even where the differences are small.
    testing::expect_render_is(x, expected, kVolume * engine::kOutputGain, 0.02);
  }
  // Counted over all the grooves together, as a single groove may have no choke. With none at all,
  // the fade arithmetic above would go untested.
  EXPECT_GT(total_choked, 0u) << "the grooves strike hi-hats close together";
}

// Normalised autocorrelation of x[a, b) at an integer lag.
double correlation(const std::vector<float>& x, std::size_t a, std::size_t b, std::size_t lag) {
  double s = 0, e0 = 0, e1 = 0;
  // Both factors stay inside the window, so a longer lag compares fewer pairs. The energies are
  // summed over those same pairs, which keeps the result between -1 and 1 at each lag.
  for (std::size_t i = a; i + lag < b; ++i) {
    s += double{x[i]} * x[i + lag];
    e0 += double{x[i]} * x[i];
    e1 += double{x[i + lag]} * x[i + lag];
  }
  // The small constant makes a silent window give 0 instead of 0/0.
  return s / std::sqrt(e0 * e1 + 1e-30);
}

// The frequency of x[a, b), near `expected` Hz: the autocorrelation peak of
// one period, then of as many periods as half the window holds, each refined
// by a parabola through its neighbours.
double measured_hz(const std::vector<float>& x, std::size_t a, std::size_t b, double expected) {
  // low must be at least 1, because the neighbour at best - 1 is read as an unsigned lag. The
  // neighbours may lie just outside the range searched.
  auto peak_near = [&](std::size_t low, std::size_t high) {
    std::size_t best = low;
    double best_r = -2;
    for (std::size_t lag = low; lag <= high; ++lag) {
      const double r = correlation(x, a, b, lag);
      if (r > best_r) {
        best_r = r;
        best = lag;
      }
    }
    const double r0 = correlation(x, a, b, best - 1), r1 = best_r, r2 = correlation(x, a, b, best + 1);
    // The top of the parabola leans towards the higher neighbour: values 0.90, 0.98 and 0.94
    // around lag 100 give 0.5 * -0.04 / -0.12, so the peak is at about 100.17.
    return static_cast<double>(best) + 0.5 * (r0 - r2) / (r0 - 2 * r1 + r2);
  };
  const double guess = kRate / expected;
  // The range stays well short of two periods, whose peak would read an octave low. At 220 Hz the
  // guess is 218.18 frames and the lags tried are 174 to 272.
  const double one = peak_near(static_cast<std::size_t>(guess * 0.8), static_cast<std::size_t>(guess * 1.25));
  // Measuring across many periods divides the error of the lag by their number. A 1920-frame
  // window at 233.08 Hz has a period of about 205.9 frames, so 4 periods fit in half of it and the
  // second search centres on lag 824.
  const auto periods = std::max<std::size_t>(1, static_cast<std::size_t>((b - a) / (2 * one)));
  const auto around = static_cast<std::size_t>(std::llround(one * static_cast<double>(periods)));
  return kRate * static_cast<double>(periods) / peak_near(around - 2, around + 2);
}

// Takes fractional keys, so a bent pitch can be given as a key too. Key 69 is 440 Hz and key 57 is
// 220 Hz.
double hz_of(double key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }
double cents(double hz, double key) { return 1200 * std::log2(hz / hz_of(key)); }

// An electric instrument of three sox plucks at 44.1 kHz, rooted on 45, 57
// and 69, each answering the keys nearest it.
fs::path make_plucks(const fs::path& root) {
  const fs::path folder = root / "pluck-pack";
  fs::create_directories(folder / "gtr");
  std::string sfz;
  // The three arrays are read by the same index. The ranges meet without gap or overlap; keys 51
  // and 63, six semitones from two roots, go to the lower one.
  const std::uint8_t roots[] = {45, 57, 69};
  const std::uint8_t lows[] = {0, 52, 64};
  const std::uint8_t highs[] = {51, 63, 127};
  for (int i = 0; i < 3; ++i) {
    const std::string name = fmt::format("p{}.wav", roots[i]);
    // The files are at 44.1 kHz and the renders at 48 kHz, so even a root key must be resampled.
    // Played without that, a note would be about 147 cents sharp and the pitch checks would fail.
    shell(fmt::format("sox -n -r 44100 -c 1 -b 16 '{}' synth 4 pluck {:.6f} fade 0 4 0.2",
                      (folder / "gtr" / name).string(), hz_of(roots[i])));
    sfz += fmt::format("<region> sample={} lokey={} hikey={} pitch_keycenter={}\n", name, lows[i], highs[i], roots[i]);
  }
  packs::testing::write_file(folder / "gtr" / "gtr.sfz", sfz);
  packs::testing::write_file(folder / "pack.json",
                             packs::testing::manifest_json("plucks", {{"gtr", "electric", "gtr/gtr.sfz"}}));
  return folder;
}

// A song at 120 BPM (960 ticks a beat, so 1920 ticks a second) with the
// plucks on channel 0.
engine::SongInput pluck_song(std::vector<engine::Pluck> plucks) {
  engine::SongInput in;
  in.ppq = 960;
  in.beat_ticks = 960;
  in.tempos = {{0, 120.0}};
  // The song ends with its last pluck. This has to run before the vector is moved from on the next
  // line.
  for (const auto& p : plucks) in.end_tick = std::max(in.end_tick, p.end_tick);
  in.plucks = std::move(plucks);
  return in;
}

engine::Pluck pluck(std::uint8_t key, double at_seconds, double seconds) {
  engine::Pluck p;
  p.key = key;
  p.velocity = 100;
  // Example: a pluck at 1 s lasting 0.9 s runs from tick 1920 to tick 3648.
  p.tick = static_cast<std::uint64_t>(at_seconds * 1920);
  p.end_tick = static_cast<std::uint64_t>((at_seconds + seconds) * 1920);
  return p;
}

TEST_F(PackRenders, PlucksSoundAtTheirKeysWithinACent) {
  const fs::path pack = make_plucks(dir.path());
  // Key 57 is a root; 52 and 64 are the lowest keys of their regions, five semitones below the
  // root. The others lie above or below a root, so shifts both ways are measured.
  const std::uint8_t keys[] = {40, 47, 52, 57, 62, 64, 71, 76};
  std::vector<engine::Pluck> plucks;
  for (std::size_t i = 0; i < std::size(keys); ++i) plucks.push_back(pluck(keys[i], static_cast<double>(i), 0.9));
  RenderOptions o;
  o.instruments = {{0, {pack, "gtr"}}};
  o.volume = 0.2f;  // below the limiter
  const fs::path wav = dir / "plucks.wav";
  auto report = render_song(pluck_song(plucks), o, wav);
  ASSERT_TRUE(report.has_value()) << report.error();
  const auto x = left_of(wav);
  // No length is set, so planned_seconds adds its half second to the 7.9 s of the song and the
  // last note's window is inside the render.
  ASSERT_GE(x.size(), std::size(keys) * kRate);
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(static_cast<int>(keys[i]));
    // Skips the first 100 ms of the note, its attack. The pitch is then read over half a second,
    // which ends before the note does at 0.9 s.
    const std::size_t from = i * kRate + kRate / 10;
    EXPECT_GT(std::fabs(*std::max_element(x.begin() + static_cast<std::ptrdiff_t>(from),
                                          x.begin() + static_cast<std::ptrdiff_t>(from + kRate / 10))),
              0.01f);
    EXPECT_NEAR(cents(measured_hz(x, from, from + kRate / 2, hz_of(keys[i])), keys[i]), 0.0, 1.0);
  }
}

TEST_F(PackRenders, ABendCurveMovesThePitchAsTheCurveSays) {
  const fs::path pack = make_plucks(dir.path());
  // Level until 0.3 s, rising linearly to +200 cents at 0.5 s, then held.
  engine::Pluck p = pluck(57, 0, 1.2);
  // Points are a tick and an offset in cents. The pluck starts at tick 0 and a second has 1920
  // ticks, so 576 is 0.3 s and 960 is 0.5 s.
  p.curve = {{576, 0.0f}, {960, 200.0f}};
  RenderOptions o;
  o.instruments = {{0, {pack, "gtr"}}};
  o.volume = 0.2f;  // below the limiter
  const fs::path wav = dir / "bend.wav";
  ASSERT_TRUE(render_song(pluck_song({p}), o, wav).has_value());
  const auto x = left_of(wav);
  struct Window {
    const char* name;
    double from, to;  // seconds
    double cents;     // what the curve gives there
    double within;
  };
  // The curve climbs 1000 cents a second, so the middle window runs from 80 to 120 cents, centred
  // on 100. Its reading is an average over a moving pitch, hence the wider tolerance.
  const Window windows[] = {
      {"before the bend", 0.05, 0.28, 0, 1},
      {"halfway up", 0.38, 0.42, 100, 3},
      {"held at the top", 0.55, 1.1, 200, 1},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    const auto a = static_cast<std::size_t>(w.from * kRate), b = static_cast<std::size_t>(w.to * kRate);
    // The search is centred on the bent pitch, but the result is given in cents above the unbent
    // key 57.
    const double target = 57 + w.cents / 100;
    EXPECT_NEAR(cents(measured_hz(x, a, b, hz_of(target)), 57), w.cents, w.within);
  }
}

TEST_F(PackRenders, AnAuditionOnASlotPlaysEachNoteAtItsOffset) {
  const fs::path pack = make_plucks(dir.path());
  AuditionRenderOptions o;
  o.slots = {{pack, "gtr"}};
  o.volume = 0.2f;
  const fs::path wav = dir / "audition.wav";
  const std::string notes = R"({"notes": [
      {"key": 57, "velocity": 100, "offsetMs": 0, "lengthMs": 300, "releaseMs": 50},
      {"key": 64, "velocity": 100, "offsetMs": 500, "lengthMs": 300, "releaseMs": 50},
      {"key": 69, "velocity": 100, "offsetMs": 1250, "lengthMs": 300, "releaseMs": 50}],
    "target": {"slot": 0}})";
  auto report = render_audition(notes, o, wav);
  ASSERT_TRUE(report.has_value()) << report.error();
  const auto x = left_of(wav);
  ASSERT_EQ(x.size(), 122400u);  // 2.55 s
  // Each note starts on its frame and ends 50 ms after its length.
  for (auto [start, key] : {std::pair{0u, 57}, std::pair{24000u, 64}, std::pair{60000u, 69}}) {
    SCOPED_TRACE(key);
    if (start > 0) {
      EXPECT_EQ(x[start - 1], 0.0f) << "silent before";
    }
    EXPECT_NE(x[start + 1], 0.0f);
    EXPECT_EQ(x[start + 14400 + 2400], 0.0f) << "silent after its release";
    // Read from 50 ms to 250 ms into the note, before its release begins at 300 ms.
    EXPECT_NEAR(cents(measured_hz(x, start + 2400, start + 12000, hz_of(key)), key), 0.0, 1.0);
  }
  // A request with a missing field must fail before the output is created, so no file is left
  // behind.
  auto refused = render_audition(R"({"notes": [{"key": 60}]})", o, dir / "refused.wav");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "a note: missing field `velocity`");
  EXPECT_FALSE(fs::exists(dir / "refused.wav"));
}

TEST_F(PackRenders, TheCommandLineNamesPackInstrumentsByFolderAndId) {
  const fs::path pack = make_plucks(dir.path());
  const std::string tool = CHORDOVA_BINARY_DIR "/bin/chordova-render";
  const fs::path shipped = fs::path(CHORDOVA_BINARY_DIR) / "share/chordova/packs";
  packs::testing::write_file(dir / "notes.json",
                             R"({"notes": [{"key": 57, "velocity": 100, "offsetMs": 0, "lengthMs": 100}],
                                 "target": {"slot": 0}})");
  // The quote before the pack path is left open on purpose: each case below closes it, after
  // adding an instrument id or not.
  const std::string audition = tool + " --audition '" + (dir / "notes.json").string() + "' '" +
                               (dir / "cli.wav").string() + "' --seconds 0.5 --slot '" + pack.string();
  struct Case {
    const char* name;
    std::string command;
    int exit_code;
    std::string says;
  };
  // The exit codes tell the failures apart: 1 when the pack lacks what was asked for, 2 when an
  // argument itself is out of range. Half a second at 48 kHz is 24000 frames.
  const Case cases[] = {
      {"folder and id", audition + ":gtr'", 0, "rendered 24000 frames"},
      {"the folder alone: its first instrument", audition + "'", 0, "rendered 24000 frames"},
      {"an id the pack lacks", audition + ":bass'", 1, "no instrument \"bass\""},
      {"a tone the pack lacks", audition + "' --tone '" + pack.string() + ":nope'", 1,
       "The pack has no tone \"nope\""},
      {"a shipped tone", audition + "' --tone '" + (shipped / "guitar").string() + ":clean'", 0,
       "rendered 24000 frames"},
      {"a channel past 63", tool + " x.json out.wav --instrument 64='" + pack.string() + "'", 2,
       "--instrument wants a whole number from 0 to 63"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = chordova::testing::run_shell(c.command);
    // The status is a raw wait status, so a tool killed by a signal must be ruled out before its
    // exit code is read.
    ASSERT_TRUE(WIFEXITED(out.status)) << out.text;
    EXPECT_EQ(WEXITSTATUS(out.status), c.exit_code) << out.text;
    EXPECT_NE(out.text.find(c.says), std::string::npos) << out.text;
  }
  // The successful cases share this path, so the check is on the file itself and not just on the
  // count the tool printed.
  EXPECT_EQ(left_of(dir / "cli.wav").size(), 24000u);
}

}  // namespace
}  // namespace chordova::render
