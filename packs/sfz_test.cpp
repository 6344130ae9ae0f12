/*
 * Parses short SFZ texts and checks the resulting regions, the noted includes and the exact
 * wording of errors. Most texts need no files and go through regions_of, which reports an
 * unexpected error and hands back an empty list, or through parse when the error itself is wanted.
 * Both end in parse_in, which the #include tests call directly after writing real files into a
 * temporary pack. Comments, defines and includes are observed only through parse_sfz, so a failure
 * there may lie in the text preparation or in the opcodes. Each call builds its own context, so no
 * state passes between tests.
 */
#include "packs/sfz.h"

#include <gtest/gtest.h>

#include "packs/test_support.h"

namespace chordova::packs {
namespace {

using testing::write_file;

// The include list sits beside the result so that it can be checked even after a failed parse, as
// the test of a file including itself does.
struct Parsed {
  base::Expected<std::vector<SfzRegion>, std::string> regions;
  std::vector<std::string> includes;
};

Parsed parse_in(const std::filesystem::path& pack, std::string_view folder, std::string_view text) {
  Parsed p{std::vector<SfzRegion>{}, {}};
  // The context keeps a bare pointer to p.includes, so p has to exist before it and stay in place
  // until parse_sfz returns.
  SfzContext context{pack, std::string(folder), &p.includes};
  p.regions = parse_sfz(text, context);
  return p;
}

// For texts without #include only, as the pack folder given here is not expected to exist.
base::Expected<std::vector<SfzRegion>, std::string> parse(std::string_view text) {
  return parse_in("/nonexistent-pack", "", text).regions;
}

std::vector<SfzRegion> regions_of(std::string_view text) {
  auto r = parse(text);
  // The streamed message is evaluated only when the check fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::vector<SfzRegion>{};
}

// The expected keys follow 12 * (octave + 1) + semitone: Db4 is 60 + 1 = 61, and bb3 is 48 + 11 -
// 1 = 58, its second b being the flat. Names that land outside 0 to 127 give nothing: a#9 would be
// 130 and cb-1 would be -1.
TEST(ParseNoteName, ReadsNumbersAndNoteNames) {
  struct Case {
    const char* text;
    int key;  // -1: nothing
  } cases[] = {
      {"c-1", 0},  {"C4", 60},  {"c4", 60}, {"Db4", 61}, {"a4", 69},  {"g9", 127}, {"a#9", -1}, {"128", -1},
      {"127", 127}, {"+5", 5},  {"c", -1},  {"h4", -1},  {"bb3", 58}, {"B3", 59},  {"c#-1", 1}, {"cb-1", -1},
      {"300", -1}, {"", -1},   {"e+4", 64},
  };
  for (const Case& c : cases) {
    auto key = parse_note_name(c.text);
    if (c.key < 0) {
      EXPECT_FALSE(key) << c.text;
    } else {
      // Stops the test here, since the next line dereferences the key.
      ASSERT_TRUE(key) << c.text;
      EXPECT_EQ(*key, c.key) << c.text;
    }
  }
}

// The third region's key=45 replaces both inherited bounds and moves the keycenter too, while the
// group's lokey and hikey leave the keycenter of the other two at 60.
TEST(ParseSfz, RegionsInheritFromTheirSections) {
  auto regions = regions_of(R"(
    <group> lokey=40 hikey=52
    <region> sample=a.wav
    <region> sample=b.wav
    <region> sample=c.wav key=45
  )");
  // An ASSERT, because indexing a shorter list below would be undefined.
  ASSERT_EQ(regions.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(regions[i].lokey, 40);
    EXPECT_EQ(regions[i].hikey, 52);
    EXPECT_EQ(regions[i].pitch_keycenter, 60);
  }
  EXPECT_EQ(regions[2].lokey, 45);
  EXPECT_EQ(regions[2].hikey, 45);
  EXPECT_EQ(regions[2].pitch_keycenter, 45);
  EXPECT_EQ(regions[0].lovel, 1) << "a region without lovel starts at velocity 1";
}

// Each header clears its own level and those below it. Region a therefore has volume -3 and tune
// 7, b has only offset 9, c adds lovel 20 to that offset, and d has the offset with hivel 90.
TEST(ParseSfz, HeadersClearWhatTheySay) {
  auto regions = regions_of(R"(
    <global> volume=-3
    <group> tune=7
    <region> sample=a.wav
    <global> offset=9
    <region> sample=b.wav
    <group> lovel=20
    <control> default_path=x/
    <region> sample=c.wav
    <master> hivel=90
    <region> sample=d.wav
  )");
  ASSERT_EQ(regions.size(), 4u);
  EXPECT_EQ(regions[0].volume, -3.0f);
  EXPECT_EQ(regions[0].tune, 7);
  // <global> cleared the group and the earlier global opcodes.
  EXPECT_EQ(regions[1].tune, 0);
  EXPECT_EQ(regions[1].volume, 0.0f);
  EXPECT_EQ(regions[1].offset, 9u);
  // <group> keeps the global ones; <control> clears nothing.
  EXPECT_EQ(regions[2].offset, 9u);
  EXPECT_EQ(regions[2].lovel, 20);
  EXPECT_EQ(regions[2].sample, "x/c.wav");
  // <master> clears the group.
  EXPECT_EQ(regions[3].lovel, 1);
  EXPECT_EQ(regions[3].hivel, 90);
  EXPECT_EQ(regions[3].offset, 9u);
}

// A space does not end a value; the next opcode or header does. So "Clean Guitar/C4.wav" stays
// whole in front of lokey=40, spaces around a value are trimmed, a tab separates opcodes as well,
// and a backslash in a path becomes a slash.
TEST(ParseSfz, ValuesRunToTheNextOpcode) {
  auto regions = regions_of("<region> sample=Clean Guitar/C4.wav lokey=40\n"
                            "<region>sample=  spaced name.wav  <region> sample=b\\c.wav hikey=50\tlovel=3");
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].sample, "Clean Guitar/C4.wav");
  EXPECT_EQ(regions[0].lokey, 40);
  EXPECT_EQ(regions[1].sample, "spaced name.wav");
  EXPECT_EQ(regions[2].sample, "b/c.wav");
  EXPECT_EQ(regions[2].hikey, 50);
  EXPECT_EQ(regions[2].lovel, 3);
}

// The path is a plain text prefix: "samples" and "C4.wav" give "samplesC4.wav", and a folder
// results only when the value ends in a slash or a backslash.
TEST(ParseSfz, DefaultPathIsGluedWithoutASeparator) {
  auto with_slash = regions_of("<control> default_path=samples\\ <region> sample=C4.wav");
  ASSERT_EQ(with_slash.size(), 1u);
  EXPECT_EQ(with_slash[0].sample, "samples/C4.wav");
  auto without = regions_of("<control> default_path=samples <region> sample=C4.wav");
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0].sample, "samplesC4.wav");
}

// Three regions remain. The sample before any header, the *sine generator, the region without a
// sample and the text under <curve> yield none. locc105=300 is no error because the value of an
// unknown opcode is not checked. hikey=-1 in the group silences no-key.wav, until key=60 in the
// last region gives it a key again.
TEST(ParseSfz, SkipsWhatItDoesNotPlay) {
  auto regions = regions_of(R"(
    sample=early.wav
    <region> sample=*sine
    <region> lokey=1
    <region> sample=unknown-opcode.wav locc105=300 amp_velcurve_200=x amp_veltrack=anything stray
    <region> sample=centre.wav pitch_keycenter=sample
    <curve> sample=in-unknown-header.wav
    <group> hikey=-1
    <region> sample=no-key.wav
    <region> sample=keyed.wav key=60
  )");
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].sample, "unknown-opcode.wav");
  EXPECT_EQ(regions[1].sample, "centre.wav");
  // The word "sample" is accepted as a keycenter and leaves the default of 60.
  EXPECT_EQ(regions[1].pitch_keycenter, 60);
  EXPECT_EQ(regions[2].sample, "keyed.wav");
  EXPECT_TRUE(regions_of("<region> lokey=40").empty());
}

// Uses values at the ends of the accepted ranges, such as 4294967295, the largest 32-bit unsigned
// number, and the spellings loopmode and loopstart beside loop_mode and loop_end.
TEST(ParseSfz, ReadsEveryOpcodeInRange) {
  auto regions = regions_of(
      "<region> sample=a.wav lovel=0 hivel=127 tune=-1200 offset=4294967295 volume=-144 ampeg_release=100 "
      "lorand=0.25 seq_length=100 seq_position=0 trigger=release_key loopmode=loop_sustain loopstart=5 "
      "loop_end=4294967295 locc102=10 hicc103=20 locc104=0 hicc104=127\n"
      "<region> sample=b.wav volume=24 hirand=0.5 trigger=first loop_mode=one_shot");
  ASSERT_EQ(regions.size(), 2u);
  const SfzRegion& a = regions[0];
  EXPECT_EQ(a.lovel, 0);
  EXPECT_EQ(a.tune, -1200);
  EXPECT_EQ(a.offset, 4294967295u);
  EXPECT_EQ(a.volume, -144.0f);
  EXPECT_EQ(a.release, 100.0f);
  // Giving one bound creates the range with the other bound at its default, here 1; the cc ranges
  // below do the same with 0 and 127.
  EXPECT_EQ(a.random, (SfzRandom{0.25f, 1.0f}));
  EXPECT_EQ(a.seq_length, 100u);
  EXPECT_EQ(a.seq_position, 1u) << "0 is stored as 1";
  EXPECT_EQ(a.trigger, SfzTrigger::Release);
  EXPECT_EQ(a.loop_mode, SfzLoopMode::Sustain);
  EXPECT_EQ(a.loop_start, 5u);
  EXPECT_EQ(a.loop_end, 4294967295u);
  EXPECT_EQ(a.cc102, (SfzRange{10, 127}));
  EXPECT_EQ(a.cc103, (SfzRange{0, 20}));
  EXPECT_EQ(a.cc104, (SfzRange{0, 127}));
  const SfzRegion& b = regions[1];
  EXPECT_EQ(b.volume, 24.0f);
  EXPECT_EQ(b.random, (SfzRandom{0.0f, 0.5f}));
  EXPECT_EQ(b.trigger, SfzTrigger::Attack);
  EXPECT_EQ(b.loop_mode, SfzLoopMode::OneShot);
  // Optional fields stay empty when no opcode sets them, so a caller can tell absent from zero.
  EXPECT_FALSE(b.release);
  EXPECT_FALSE(b.cc102);
}

TEST(ParseSfz, RefusesValuesOutOfRange) {
  const char* cases[][2] = {
      {"seq_length=101", "Bad value for seq_length: 101"},
      {"volume=24.5", "Bad value for volume: 24.5"},
      {"locc102=128", "Bad value for locc102: 128"},
      {"key=a#9", "Bad value for key: a#9"},
      {"lokey=128", "Bad value for lokey: 128"},
      {"hikey=c", "Bad value for hikey: c"},
      {"lovel=128", "Bad value for lovel: 128"},
      {"tune=1.5", "Bad value for tune: 1.5"},
      {"offset=-1", "Bad value for offset: -1"},
      {"ampeg_release=nan", "Bad value for ampeg_release: nan"},
      {"lorand=1.01", "Bad value for lorand: 1.01"},
      {"trigger=sometimes", "Bad value for trigger: sometimes"},
      {"loop_mode=forever", "Bad value for loop_mode: forever"},
      {"loop_start=4294967296", "Bad value for loop_start: 4294967296"},
      {"pitch_keycenter=-1", "Bad value for pitch_keycenter: -1"},
  };
  for (const auto& c : cases) {
    // The region in front is valid by itself, so only the appended opcode can cause the error.
    auto r = parse(std::string("<region> sample=a.wav ") + c[0]);
    ASSERT_FALSE(r) << c[0];
    EXPECT_EQ(r.error(), c[1]);
  }
  // A bad value in a group stops the instrument once a region uses it.
  auto grouped = parse("<group> volume=30 <region> sample=a.wav");
  ASSERT_FALSE(grouped);
  EXPECT_EQ(grouped.error(), "Bad value for volume: 30");
}

TEST(PreprocessSfz, CommentsKeepTheLineStructure) {
  auto regions = regions_of("\xEF\xBB\xBF// a comment <region> sample=no.wav\n"
                            "<region> sample=a.wav /* lokey=1\n hikey=2 */ hivel=9 // trailing\n"
                            "<region> sample=b.wav/*/ lokey=3 */ lovel=4 /* unclosed lokey=5");
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].sample, "a.wav");
  EXPECT_EQ(regions[0].lokey, 0);
  EXPECT_EQ(regions[0].hivel, 9);
  EXPECT_EQ(regions[1].sample, "b.wav");
  EXPECT_EQ(regions[1].lokey, 0);
  EXPECT_EQ(regions[1].lovel, 4);
}

// With $a tried first, $ab$a would become "1b1"; longest first gives "21". A name needs no
// delimiter after it, so $a0 turns into 10.
TEST(PreprocessSfz, DefinesReplaceLongestNameFirst) {
  auto regions = regions_of("#define $a 1\n#define $ab 2\n<region> sample=$ab$a.wav tune=$a0\n"
                            "#define $a 3\n<region> sample=$a.wav");
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].sample, "21.wav");
  EXPECT_EQ(regions[0].tune, 10);
  EXPECT_EQ(regions[1].sample, "3.wav") << "a later definition replaces the earlier one";

  // The error quotes the line trimmed at its ends but with its inner spaces kept.
  auto bad = parse("  #define   a 1  \n<region> sample=a.wav");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "#define needs a $name: #define   a 1");
}

// Definitions and sections outlive the included file: $K and the group's lokey=40 reach region a,
// and region b from the second include is still in that group. Quotes are optional, and the noted
// path has slashes even where the text had a backslash.
TEST(PreprocessSfz, IncludesReadFilesRelativeToTheSfzFolder) {
  base::TestTempFolder pack;
  write_file(pack / "inst/common/keys.sfzh", "#define $K 40\n<group> lokey=$K\n");
  write_file(pack / "inst/more.sfzh", "<region> sample=b.wav\n");
  auto p = parse_in(pack.path(), "inst",
                    "#include \"common\\keys.sfzh\"\n<region> sample=a.wav hikey=$K\n#include more.sfzh\n");
  ASSERT_TRUE(p.regions) << p.regions.error();
  ASSERT_EQ(p.regions->size(), 2u);
  EXPECT_EQ((*p.regions)[0].lokey, 40);
  EXPECT_EQ((*p.regions)[0].hikey, 40);
  EXPECT_EQ((*p.regions)[1].lokey, 40);
  EXPECT_EQ(p.includes, (std::vector<std::string>{"common/keys.sfzh", "more.sfzh"}));

  auto missing = parse_in(pack.path(), "inst", "#include \"none.sfzh\"");
  ASSERT_FALSE(missing.regions);
  EXPECT_TRUE(missing.regions.error().starts_with("#include \"none.sfzh\": No such file")) << missing.regions.error();
  // From inst, one ".." reaches the pack folder and the second leaves it.
  auto outside = parse_in(pack.path(), "inst", "#include \"../../x.sfzh\"");
  ASSERT_FALSE(outside.regions);
  EXPECT_EQ(outside.regions.error(), "#include \"../../x.sfzh\": Outside the pack: ../../x.sfzh");
}

TEST(PreprocessSfz, BoundsIncludesAndTheirDepth) {
  base::TestTempFolder pack;
  write_file(pack / "self.sfz", "#include \"self.sfz\"\n");
  auto self = parse_in(pack.path(), "", "#include \"self.sfz\"\n");
  ASSERT_FALSE(self.regions);
  EXPECT_EQ(self.regions.error(), "#include nested too deep (a file including itself?)");
  EXPECT_EQ(self.includes.size(), 17u) << "the file at depth 17 is read, then refused";

  write_file(pack / "empty.sfzh", "");
  std::string many;
  // Even empty files count, so the 257th line passes the limit of 256.
  for (int i = 0; i < 257; ++i) many += "#include \"empty.sfzh\"\n";
  auto too_many = parse_in(pack.path(), "", many);
  ASSERT_FALSE(too_many.regions);
  EXPECT_EQ(too_many.regions.error(), "More than 256 #include files");
  // Cuts off exactly one include line, leaving 256, which is still accepted.
  many.resize(many.size() - std::string("#include \"empty.sfzh\"\n").size());
  EXPECT_TRUE(parse_in(pack.path(), "", many + "<region> sample=a.wav").regions);
}

TEST(PreprocessSfz, BoundsWhatDefinesAndIncludesStandFor) {
  const std::string mib(1 << 20, 'x');
  // The limit is 16 times 1 MiB, so 17 uses on one line exceed it within a single line, and the
  // error can name $x.
  std::string bomb = "#define $x " + mib + "\n<region> sample=";
  for (int i = 0; i < 17; ++i) bomb += "$x";
  auto r = parse(bomb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "#define $x makes the instrument longer than Chordova reads");

  // Here each line stays far below the limit, but 16 lines of 1 MiB with their line ends come to
  // 16,777,232 bytes, over 16,777,216. No single define is to blame, so the error is the general
  // one.
  std::string lines = "#define $x " + mib + "\n";
  for (int i = 0; i < 16; ++i) lines += "$x\n";
  auto long_text = parse(lines);
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(),
            "What its #include and #define lines stand for makes the instrument longer than Chordova reads");
}

}  // namespace
}  // namespace chordova::packs
