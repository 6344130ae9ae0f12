/*
 * Tests the loading of pack instruments, partly on real packs written to a temporary folder and
 * partly on regions built in memory. The folder tests go through the manifest reader first and
 * then load with several thread counts, expecting the same answer from each. The in-memory tests
 * check chunk sizes, turn assignment and the drum key map on their own.
 */
#include "packs/load.h"

#include <cmath>

#include <gtest/gtest.h>

#include "packs/test_support.h"

namespace chordova::packs {
namespace {

using namespace testing;

// A pack with one instrument and a 500-frame WAV per named sample.
struct PackFixture {
  // The samples are read from this folder when an instrument is loaded, not when the fixture is
  // built, so it must live as long as `pack` is used.
  base::TestTempFolder dir;
  std::optional<LoadedPack> pack;

  PackFixture(std::string_view role, std::string_view sfz, std::vector<std::string> samples) {
    write_file(dir / "pack.json", manifest_json("p", {{"i", std::string(role), "inst/i.sfz"}}));
    write_file(dir / "inst/i.sfz", sfz);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Each file gets its own rate, 22050 plus its index, so a test can tell from the rate which
      // file a loaded sample came from. The 1,000 data bytes make 500 frames.
      write_file(dir / "inst" / samples[i],
                 make_wav({.rate = 22050 + static_cast<std::uint32_t>(i)}, std::string(1000, static_cast<char>(i))));
    }
    auto loaded = load_pack_manifest(dir.path());
    EXPECT_TRUE(loaded) << loaded.error();
    // On failure `pack` stays empty, and the tests stop at their ASSERT_TRUE on it.
    if (loaded) pack = std::move(*loaded);
  }
};

TEST(SampleChunks, SplitTheWorkOverTheHardwareThreads) {
  struct Case {
    std::size_t paths;
    unsigned threads;
    // The expected sizes round up: 17 paths on 8 threads give 24 / 8 = 3, while 16 give 2. No
    // paths still give 1, and 0 threads act as 1.
    std::size_t chunk;
  } cases[] = {{10, 8, 2}, {3, 8, 1}, {0, 8, 1}, {16, 8, 2}, {17, 8, 3}, {5, 1, 5}, {5, 0, 5}};
  for (const Case& c : cases) EXPECT_EQ(sample_chunk_size(c.paths, c.threads), c.chunk) << c.paths << "/" << c.threads;
  EXPECT_GE(sample_decoder_threads(), 1u);
}

TEST(LoadPackInstruments, DecodesEachDistinctSampleOnceInFirstUseOrder) {
  std::string sfz;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("s" + std::to_string(i) + ".wav");
  names.push_back("S0.wav");
  for (const std::string& n : names) sfz += "<region> sample=" + n + "\n";
  // Two repeats of earlier samples, out of order: they must point back to samples 3 and 0 and add
  // none.
  sfz += "<region> sample=s3.wav\n<region> sample=s0.wav\n";
  PackFixture f("electric", sfz, names);
  ASSERT_TRUE(f.pack);
  // The 11 distinct paths make 1, 3, 6 and 11 chunks with these thread counts.
  for (unsigned threads : {1u, 3u, 8u, 64u}) {
    auto inst = load_pack_instruments(*f.pack, 0, threads);
    ASSERT_TRUE(inst) << inst.error();
    ASSERT_EQ(inst->samples.size(), 11u) << "texts that differ in case are two samples";
    for (std::size_t i = 0; i < 11; ++i) {
      EXPECT_EQ(inst->samples[i].sample_rate, 22050 + i) << threads;
      EXPECT_EQ(inst->samples[i].frames.size(), 500u);
    }
    ASSERT_EQ(inst->regions.size(), 13u);
    EXPECT_EQ(inst->regions[11].sample, 3u);
    EXPECT_EQ(inst->regions[12].sample, 0u);
    EXPECT_FALSE(inst->drum_keys);
  }
}

TEST(LoadPackInstruments, FailsWithTheFirstFailingSampleOfTheFirstFailingChunk) {
  std::string sfz;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("s" + std::to_string(i) + ".wav");
    sfz += "<region> sample=" + names.back() + "\n";
  }
  PackFixture f("bass", sfz, names);
  ASSERT_TRUE(f.pack);
  // The files are damaged only after the fixture has read the pack, since the manifest reader
  // already refuses a missing sample.
  write_file(f.dir / "inst/s4.wav", "RIFF....WAVEjunk");
  std::filesystem::remove(f.dir / "inst/s5.wav");
  // With 1 or 2 threads s4 and s5 share a chunk; with 6 or 8 each is alone in one. The error must
  // name s4 in both cases, even if the worker for s5 fails sooner.
  for (unsigned threads : {1u, 2u, 6u, 8u}) {
    auto inst = load_pack_instruments(*f.pack, 0, threads);
    ASSERT_FALSE(inst) << threads;
    EXPECT_EQ(inst.error(), "Sample cannot be decoded: s4.wav (no fmt chunk)") << threads;
  }
  // With s4 gone as well, the same path now fails at reading instead of decoding.
  std::filesystem::remove(f.dir / "inst/s4.wav");
  EXPECT_EQ(load_pack_instruments(*f.pack, 0, 3).error(),
            "Sample cannot be read: s4.wav (No such file or directory (os error 2))");
  EXPECT_EQ(load_pack_instruments(*f.pack, 1).error(), "No such instrument");
}

TEST(LoadPackInstruments, LoopsGainsAndControllers) {
  PackFixture f("electric",
                "<region> sample=a.wav loop_mode=loop_continuous loop_start=100 loop_end=999 volume=-6 "
                "ampeg_release=0.25 tune=-30 offset=7 locc103=5 hicc102=90 trigger=release\n"
                "<region> sample=a.wav loop_mode=loop_sustain loop_start=600 loop_end=999\n"
                "<region> sample=a.wav loop_mode=one_shot loop_start=1 loop_end=10\n"
                "<region> sample=a.wav loop_mode=loop_continuous loop_start=0 loop_end=4294967295\n"
                "<region> sample=a.wav loop_mode=loop_continuous loop_start=10 loop_end=19 seq_length=7 seq_position=3\n"
                "<region> sample=a.wav loop_mode=loop_continuous loop_end=19\n",
                {"a.wav"});
  ASSERT_TRUE(f.pack);
  auto inst = load_pack_instruments(*f.pack, 0);
  ASSERT_TRUE(inst) << inst.error();
  const auto& r = inst->regions;
  ASSERT_EQ(r.size(), 6u);
  EXPECT_TRUE(r[0].loops);
  EXPECT_EQ(r[0].loop_start, 100u);
  EXPECT_EQ(r[0].loop_end, 500u) << "the end is cut at the sample's frames";
  EXPECT_NEAR(r[0].gain, std::pow(10.0, -0.3), 1e-6);
  EXPECT_EQ(r[0].release, 0.25f);
  EXPECT_EQ(r[0].tune, -30);
  EXPECT_EQ(r[0].offset, 7u);
  // Only the low end of cc103 is written, so the high end takes 127; cc102 below is the reverse
  // and starts at 0.
  EXPECT_EQ(r[0].cc103_low, 5);
  EXPECT_EQ(r[0].cc103_high, 127);
  EXPECT_EQ(r[0].cc102, (ControllerRange{true, 0, 90}));
  EXPECT_FALSE(r[0].cc104.present);
  EXPECT_TRUE(r[0].release_trigger);
  EXPECT_FALSE(r[1].loops) << "a loop start past the sample's end";
  EXPECT_FALSE(r[2].loops) << "one shot never loops";
  EXPECT_TRUE(r[3].loops) << "an end of 4,294,967,295 + 1 does not wrap";
  EXPECT_EQ(r[3].loop_end, 500u);
  // The written end 19 is inclusive, so the exclusive end is 20, well inside the 500 frames.
  EXPECT_EQ(r[4].loop_end, 20u);
  EXPECT_EQ(r[4].seq_length, 7);
  EXPECT_EQ(r[4].seq_position, 3);
  EXPECT_FALSE(r[5].loops) << "no loop start";
  EXPECT_EQ(r[1].gain, 1.0f);
  EXPECT_EQ(r[1].release, 0.0f);
  // Without a cc103 range both ends stay 0; unlike cc102 and cc104, there is no flag for its
  // absence.
  EXPECT_EQ(r[1].cc103_low, 0);
  EXPECT_EQ(r[1].cc103_high, 0);
}

TEST(AssignTurns, RandomSiblingsShareOneCycle) {
  // Only the low end of the random range ranks siblings, so the high end is the same for all.
  auto region = [](float lo, std::uint8_t lokey) {
    SfzRegion r;
    r.random = SfzRandom{lo, 1.0f};
    r.lokey = lokey;
    return r;
  };
  std::vector<SfzRegion> regions = {region(0.66f, 40), region(0.0f, 40), region(0.33f, 40), region(0.5f, 41),
                                    region(0.33f, 40)};
  regions[4].cc102 = SfzRange{0, 127};  // a controller range makes it no sibling
  SfzRegion plain;
  plain.seq_length = 4;
  plain.seq_position = 2;
  regions.push_back(plain);
  std::vector<LoadedRegion> loaded(regions.size());
  assign_turns(regions, loaded);
  // Regions 0 to 2 share key 40 and rank by lows 0.66, 0.0 and 0.33. Region 3 has another key and
  // region 4 a controller range, so each is alone in a cycle of 1. The last is not random and
  // keeps its own 4 and 2.
  const std::pair<int, int> expected[] = {{3, 3}, {3, 1}, {3, 2}, {1, 1}, {1, 1}, {4, 2}};
  for (std::size_t i = 0; i < regions.size(); ++i) {
    EXPECT_EQ(loaded[i].seq_length, expected[i].first) << i;
    EXPECT_EQ(loaded[i].seq_position, expected[i].second) << i;
  }
  // Equal low ends share a place; a cycle over 255 is capped.
  std::vector<SfzRegion> many(300, region(0.5f, 1));
  // One low of 0.1 and 299 of 0.5: the first has no smaller low and takes place 1; the others have
  // one smaller and share place 2.
  many[0].random->low = 0.1f;
  std::vector<LoadedRegion> capped(many.size());
  assign_turns(many, capped);
  EXPECT_EQ(capped[0].seq_position, 1);
  EXPECT_EQ(capped[1].seq_position, 2);
  EXPECT_EQ(capped[299].seq_position, 2);
  EXPECT_EQ(capped[1].seq_length, 255);
}

// A region reduced to what the drum key map reads: its key range and whether it plays on release.
LoadedRegion covering(int lo, int hi, bool release = false) {
  LoadedRegion r;
  r.lokey = static_cast<std::uint8_t>(lo);
  r.hikey = static_cast<std::uint8_t>(hi);
  r.release_trigger = release;
  return r;
}

TEST(BuildDrumKeys, CoveredKeysThenOneStepOfFallbacks) {
  // Key 37 is covered by a release region alone, so it has to borrow 38 like the uncovered key 39.
  auto kit = build_drum_keys({covering(35, 36), covering(38, 38), covering(40, 59), covering(37, 37, true)});
  EXPECT_EQ(kit[37], (DrumKey{true, 38})) << "release regions do not count";
  EXPECT_EQ(kit[39], (DrumKey{true, 38}));
  EXPECT_EQ(kit[36], (DrumKey{true, 36}));
  EXPECT_FALSE(kit[60].playable);
  EXPECT_EQ(kit[22], (DrumKey{true, 42}));
  EXPECT_FALSE(kit[34].playable);

  auto no_snare = build_drum_keys({covering(35, 36), covering(41, 59)});
  // None of these keys has a substitute among the covered 35, 36 and 41 to 59.
  for (int k = 37; k <= 40; ++k) EXPECT_FALSE(no_snare[k].playable) << k;
  EXPECT_EQ(no_snare[22], (DrumKey{true, 42}));

  // A fallback never leads to another: 26 tries 46, 42, 44 only among the kit's keys.
  auto hats = build_drum_keys({covering(44, 44)});
  EXPECT_EQ(hats[42], (DrumKey{true, 44}));
  EXPECT_EQ(hats[46], (DrumKey{true, 44}));
  // Keys 46 and 42 are playable by now, but only through 44, so key 26 must reach 44 from its own
  // row.
  EXPECT_EQ(hats[26], (DrumKey{true, 44}));
  EXPECT_FALSE(build_drum_keys({covering(46, 46)})[49].playable);
}

TEST(LoadPackInstruments, KitsGetDrumKeys) {
  PackFixture f("drums", "<region> sample=k.wav key=36\n<region> sample=s.wav key=38", {"k.wav", "s.wav"});
  ASSERT_TRUE(f.pack);
  auto kit = load_pack_instruments(*f.pack, 0);
  ASSERT_TRUE(kit) << kit.error();
  ASSERT_TRUE(kit->drum_keys);
  // Neither 35 nor 40 has a region; they borrow the kit's two keys, 36 and 38.
  EXPECT_EQ((*kit->drum_keys)[35], (DrumKey{true, 36}));
  EXPECT_EQ((*kit->drum_keys)[40], (DrumKey{true, 38}));
  EXPECT_FALSE((*kit->drum_keys)[60].playable);
}

}  // namespace
}  // namespace chordova::packs
