/*
 * Checks the bank reader against banks made in memory, streams from a pipe and two installed
 * files. A typical test takes a TestBank that loads, changes a few of its tables, serializes it
 * with bytes() and compares the outcome with an exact error text or with values read back. Many
 * expected numbers rest on the default test bank, 1046 samples with a region from 0 to 1000 and a
 * loop from 100 to 900, so changing that bank changes the arithmetic here.
 */
#include "fontvoice/soundfont.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "fontvoice/test_bank.h"

namespace chordova::fontvoice {
namespace {

using testing::Bytes;
using testing::TestBank;
using testing::put_text;
using testing::put_u16;
using testing::put_u32;

base::Expected<std::shared_ptr<const SoundFont>, SoundFontError> read(const Bytes& bytes) {
  MemorySource source(bytes);
  return read_soundfont(source);
}

// A bank that loads gives "loaded", which is no error name, so one string comparison covers both
// outcomes.
std::string error_of(const Bytes& bytes) {
  auto bank = read(bytes);
  return bank ? std::string("loaded") : bank.error().debug_text();
}

TEST(SoundFontReading, TheTestBankLoads) {
  TestBank t;
  auto bank = read(t.bytes());
  ASSERT_TRUE(bank) << bank.error().debug_text();
  const SoundFont& sf = **bank;
  EXPECT_EQ(sf.info.version.major, 2);
  EXPECT_EQ(sf.info.version.minor, 1);
  EXPECT_EQ(sf.info.bank_name, "Test");
  EXPECT_EQ(sf.wave_data.size(), 1046u);
  // Sizes are asserted before elements are indexed, because ASSERT leaves the test while EXPECT
  // would go on into an empty vector.
  ASSERT_EQ(sf.presets.size(), 1u);
  EXPECT_EQ(sf.presets[0].name, "Sine");
  ASSERT_EQ(sf.presets[0].regions.size(), 1u);
  ASSERT_EQ(sf.instruments.size(), 1u);
  ASSERT_EQ(sf.instruments[0].regions.size(), 1u);
  const InstrumentRegion& r = sf.instruments[0].regions[0];
  EXPECT_EQ(r.end, 1000);
  EXPECT_EQ(r.gen(kSampleModes), 1);
  EXPECT_EQ(r.gen(kInitialFilterFc), 13500);
  EXPECT_EQ(r.gen(kAttackVolEnv), -12000);
  EXPECT_EQ(sf.presets[0].regions[0].gen(kScaleTuning), 0);
  EXPECT_EQ(sf.sample_headers.size(), 1u);
}

struct DamageCase {
  const char* behaviour;
  std::function<void(TestBank&)> damage;
  std::string expected;
};

TEST(SoundFontReading, DamagedBanksGiveTheirErrors) {
  // The sizes 37, 21, 45, 6 and 3 are no whole multiples of their record sizes 38, 22, 46, 4 and
  // 4. The repeated phdr is 8 header bytes and 38 data bytes, hence the resize to 46; it holds
  // just the terminal record and replaces the good list. The ifil case relies on a version taking
  // four bytes whatever its size says, so the next id read is "xyzw".
  const std::vector<DamageCase> cases = {
      {"WAVE form type", [](TestBank& t) { t.form = "WAVE"; },
       "InvalidRiffChunkType { expected: \"sfbk\", actual: \"WAVE\" }"},
      {"unknown INFO id with unprintable bytes",
       [](TestBank& t) { t.info.push_back({std::string("\x00\x01" "ab", 4), {}}); },
       "ListContainsUnknownId(\"??ab\")"},
      {"ifil declaring 8 bytes consumes 4",
       [](TestBank& t) { t.info = {{"ifil", {2, 0, 1, 0, 'x', 'y', 'z', 'w'}}}; },
       "ListContainsUnknownId(\"xyzw\")"},
      {"smpl of one sample", [](TestBank& t) { t.override["smpl"] = Bytes{1, 0}; }, "SampleDataNotFound"},
      {"no smpl", [](TestBank& t) { t.override["smpl"] = std::nullopt; }, "SampleDataNotFound"},
      {"Ogg sample data", [](TestBank& t) { t.override["smpl"] = Bytes{'O', 'g', 'g', 'S', 0, 0}; },
       "UnsupportedSampleFormat"},
      {"missing igen", [](TestBank& t) { t.override["igen"] = std::nullopt; }, "SubChunkNotFound(\"IGEN\")"},
      {"missing pbag and shdr reports PBAG",
       [](TestBank& t) {
         // Both are dropped at once to pin the order of the checks: pbag is tested before shdr, so
         // its name is reported.
         t.override["pbag"] = std::nullopt;
         t.override["shdr"] = std::nullopt;
       },
       "SubChunkNotFound(\"PBAG\")"},
      {"phdr of 37 bytes", [](TestBank& t) { t.override["phdr"] = Bytes(37, 0); }, "InvalidPresetList"},
      {"phdr of the terminal record only",
       [](TestBank& t) { t.presets = {{"EOP", 0, 0, 0}}; }, "PresetNotFound"},
      {"preset naming instrument -1", [](TestBank& t) { t.preset_gens = {{41, -1}}; },
       "InvalidInstrumentId { preset_id: 0, instrument_id: 18446744073709551615 }"},
      {"region naming a missing sample", [](TestBank& t) { t.instrument_gens = {{53, 5}}; },
       "InvalidSampleId { instrument_id: 0, sample_id: 5 }"},
      {"sample id -1", [](TestBank& t) { t.instrument_gens = {{53, -1}}; },
       "InvalidSampleId { instrument_id: 0, sample_id: 18446744073709551615 }"},
      {"two instruments with the same bag",
       [](TestBank& t) { t.instruments = {{"A", 0}, {"B", 0}, {"EOI", 1}}; }, "InvalidInstrument(0)"},
      {"inst of 21 bytes", [](TestBank& t) { t.override["inst"] = Bytes(21, 0); }, "InvalidInstrumentList"},
      {"inst of the terminal record only", [](TestBank& t) { t.instruments = {{"EOI", 0}}; }, "InstrumentNotFound"},
      {"shdr of 45 bytes", [](TestBank& t) { t.override["shdr"] = Bytes(45, 0); }, "InvalidSampleHeaderList"},
      {"ibag of 6 bytes", [](TestBank& t) { t.override["ibag"] = Bytes(6, 0); }, "InvalidZoneList"},
      {"one bag record", [](TestBank& t) { t.instrument_bags = {{0, 0}}; }, "ZoneNotFound"},
      {"pgen of 3 bytes", [](TestBank& t) { t.override["pgen"] = Bytes(3, 0); }, "InvalidGeneratorList"},
      {"end offset past the last sample", [](TestBank& t) { t.instrument_gens = {{1, 46}, {54, 1}, {53, 0}}; },
       "SanityCheckFailed"},
      {"equal loop points in a looping mode",
       [](TestBank& t) { t.headers[0].loop_end = t.headers[0].loop_start; }, "SanityCheckFailed"},
      {"no pmod and imod reads fine",
       [](TestBank& t) {
         t.override["pmod"] = std::nullopt;
         t.override["imod"] = std::nullopt;
       },
       "loaded"},
      {"unknown pdta id", [](TestBank& t) { t.extra_pdta = {'x', 'm', 'o', 'd', 0, 0, 0, 0}; },
       "ListContainsUnknownId(\"xmod\")"},
      {"two presets with the same bag",
       [](TestBank& t) { t.presets = {{"A", 0, 0, 0}, {"B", 1, 0, 0}, {"EOP", 0, 0, 1}}; }, "InvalidPreset(0)"},
      {"a repeated sub-chunk replaces the earlier one",
       [](TestBank& t) { t.extra_pdta = {'p', 'h', 'd', 'r', 38, 0, 0, 0, 'E', 'O', 'P'}; t.extra_pdta.resize(46, 0); },
       "PresetNotFound"},
      // Ranges that a damaged file points past the end of their lists.
      {"bag whose generators run past the list", [](TestBank& t) { t.instrument_bags = {{0, 0}, {9, 0}}; },
       "InvalidZoneList"},
      {"instrument whose zones run past the list",
       [](TestBank& t) { t.instruments = {{"A", 0}, {"EOI", 5}}; }, "InvalidInstrument(0)"},
      {"preset whose zones run past the list", [](TestBank& t) { t.presets = {{"A", 0, 0, 0}, {"EOP", 0, 0, 7}}; },
       "InvalidPreset(0)"},
  };
  for (const DamageCase& c : cases) {
    TestBank t;
    c.damage(t);
    EXPECT_EQ(error_of(t.bytes()), c.expected) << c.behaviour;
  }
}

TEST(SoundFontReading, DamagedContainerGivesItsError) {
  const Bytes good = TestBank().bytes();
  struct Case {
    const char* behaviour;
    std::function<Bytes()> make;
    std::string expected;
  };
  // Overwrites bytes in a copy of the finished file, so length and declared sizes stay as they
  // were. INFO sits at 20 because RIFF, its size, the form, LIST and its size take four bytes
  // each.
  const auto patched = [&](size_t at, std::string text) {
    Bytes b = good;
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // Offsets: "RIFF" 0, form 8, "LIST" 12, "INFO" 20.
  const std::vector<Case> cases = {
      {"big-endian RIFX", [&] { return patched(0, "RIFX"); }, "RiffChunkNotFound"},
      {"INFO list not a LIST", [&] { return patched(12, "LIXT"); }, "ListChunkNotFound"},
      {"INFO list of another type", [&] { return patched(20, "INFX"); },
       "InvalidListChunkType { expected: \"INFO\", actual: \"INFX\" }"},
      {"file ends inside the sample data", [&] { return Bytes(good.begin(), good.begin() + 100); },
       "IoError(failed to fill whole buffer: the file ended early)"},
      {"empty file", [&] { return Bytes{}; }, "IoError(failed to fill whole buffer: the file ended early)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.make()), c.expected) << c.behaviour;
}

// The sizes are whole records, so a record-size check cannot be what refuses them: 38 * 100000000
// is 3800000000, which still fits in 32 bits. The reader has to meet the end of the data instead.
TEST(SoundFontReading, DeclaredSizesBeyondTheFileFailWithoutAllocating) {
  // Sizes near 4 GB that are whole numbers of records.
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"smpl", 0xFFFFFFFEu}, {"phdr", 38u * 100000000u}, {"shdr", 46u * 90000000u}, {"ICMT", 0xFFFFFFF0u}};
  for (const auto& [id, size] : cases) {
    TestBank t;
    // Gives the search an ICMT chunk to find for the last case.
    t.info.push_back({"ICMT", {'x'}});
    Bytes bytes = t.bytes();
    auto it = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    ASSERT_NE(it, bytes.end());
    // The size field follows the four id bytes and is little-endian: 0xFFFFFFF0 is stored as F0 FF
    // FF FF.
    for (int i = 0; i < 4; ++i) *(it + 4 + i) = static_cast<unsigned char>(size >> (8 * i));
    EXPECT_EQ(error_of(bytes), "IoError(failed to fill whole buffer: the file ended early)") << id;
  }
}

TEST(SoundFontReading, UnknownLengthStreamsAreReadPieceByPiece) {
  // A stream of unknown length whose list declares nearly 4 GB of whole
  // records and then ends: the reading fails without allocating for the
  // declared size first.
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"smpl", 0xFCFCFCFCu},         {"phdr", 0xFFFFFFFFu / 38 * 38}, {"pbag", 0xFFFFFFFCu},
      {"pgen", 0xFFFFFFFCu},         {"inst", 0xFFFFFFFFu / 22 * 22}, {"ibag", 0xFFFFFFFCu},
      {"igen", 0xFFFFFFFCu},         {"shdr", 0xFFFFFFFFu / 46 * 46},
  };
  // Dividing and multiplying again rounds down to whole records: 0xFFFFFFFF / 38 * 38 is
  // 4294967290, or 113025455 records.
  for (const auto& [id, size] : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    TestBank t;
    Bytes bytes = t.bytes();
    auto it = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    ASSERT_NE(it, bytes.end()) << id;
    for (int i = 0; i < 4; ++i) *(it + 4 + i) = static_cast<unsigned char>(size >> (8 * i));
    // Keeps the 8-byte chunk header and 64 bytes after it, so the stream ends far short of the
    // declared size.
    bytes.resize(static_cast<size_t>(it - bytes.begin()) + 8 + 64);
    // Nothing reads yet, so the bytes have to fit in the pipe's buffer or write would block. The
    // write end is then closed; while it stayed open the reader would wait for more and not see
    // the end.
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    FdSource source(fds[0]);
    EXPECT_FALSE(source.remaining().has_value());
    auto bank = read_soundfont(source);
    ::close(fds[0]);
    ASSERT_FALSE(bank) << id;
    EXPECT_EQ(bank.error().kind, SoundFontError::Kind::IoError) << id;
  }
}

TEST(SoundFontReading, TextFieldsAndIds) {
  TestBank t;
  // The explicit length keeps the zero byte and what follows in the string; the reader is expected
  // to stop at the zero.
  t.presets[0].name = std::string("Bank\0xyz", 8);
  // A byte outside ASCII comes back as '?', while the tab survives, unlike in a FourCc.
  t.instruments[0].name = "Caf\xE9\tX";
  t.info.push_back({"ICMT", {'a', 'b'}});
  t.info.push_back({"ICMT", {'c'}});  // the last occurrence wins
  auto bank = read(t.bytes());
  ASSERT_TRUE(bank) << bank.error().debug_text();
  EXPECT_EQ((*bank)->presets[0].name, "Bank");
  EXPECT_EQ((*bank)->instruments[0].name, "Caf?\tX");
  EXPECT_EQ((*bank)->info.comments, "c");
}

TEST(SoundFontReading, ListEdgeCases) {
  {
    TestBank t;
    t.info.clear();  // an empty INFO list gives the defaults
    t.override["smpl"] = Bytes{1, 0, 2, 0, 3, 0, 9};  // 3 samples and a pad byte
    // The header must fit the three samples: end 1 and loop 0..1 lie inside them, otherwise
    // check_regions would refuse the bank before the expectations are reached.
    t.headers = {{"S", 0, 1, 0, 1, 48000, 60, 0}};
    t.instrument_gens = {{53, 0}};
    t.preset_gens = {};
    t.override["pgen"] = Bytes{0, 0, 0, 0};  // terminal record only
    auto bank = read(t.bytes());
    ASSERT_TRUE(bank) << bank.error().debug_text();
    EXPECT_EQ((*bank)->info.version.major, 0);
    EXPECT_EQ((*bank)->wave_data, (WaveData{1, 2, 3}));
    // A preset whose only zone is empty has a global zone and no regions.
    EXPECT_TRUE((*bank)->presets[0].regions.empty());
  }
}

TEST(SoundFontReading, GlobalZonesMergeIntoRegions) {
  struct Case {
    const char* behaviour;
    std::vector<testing::TestGen> gens;
    std::vector<std::pair<int, int>> bags;
    std::vector<int> pans;  // one per region
  };
  // A bag's first number is the index of its first generator, and the last bag marks the end. In
  // the first case zone 0 holds generators 0 and 1 and does not end in 53, the sample id, so it is
  // global with pan 100. Zone 1 is generator 2 alone and inherits 100; zone 2 sets its own -200.
  // In the last case the zone without a sample is not the first, so it becomes a region.
  const std::vector<Case> cases = {
      {"first zone without a sample is global; a region's pan overrides it",
       {{43, 0x7F00}, {17, 100}, {53, 0}, {17, -200}, {53, 0}},
       {{0, 0}, {2, 0}, {3, 0}, {5, 0}},
       {100, -200}},
      {"first zone ending with a sample is a region", {{17, 100}, {53, 0}, {53, 0}}, {{0, 0}, {2, 0}, {3, 0}}, {100, 0}},
      {"generator type 61 and above are ignored", {{61, 5}, {17, 7}, {53, 0}}, {{0, 0}, {3, 0}}, {7}},
      {"a zone without a sample plays sample 0", {{17, 1}, {53, 0}, {17, 3}}, {{0, 0}, {2, 0}, {3, 0}}, {1, 3}},
  };
  for (const Case& c : cases) {
    TestBank t;
    t.instrument_gens = c.gens;
    t.instrument_bags = c.bags;
    // The terminal record points at the closing bag, so the instrument owns the zones before it: 4
    // bags give 3 zones.
    t.instruments = {{"I", 0}, {"EOI", static_cast<int>(c.bags.size()) - 1}};
    auto bank = read(t.bytes());
    ASSERT_TRUE(bank) << c.behaviour << ": " << bank.error().debug_text();
    const auto& regions = (*bank)->instruments[0].regions;
    ASSERT_EQ(regions.size(), c.pans.size()) << c.behaviour;
    for (size_t i = 0; i < regions.size(); ++i) EXPECT_EQ(regions[i].gen(kPan), c.pans[i]) << c.behaviour;
  }
}

// Generators 0, 1 and 3 shift start, end and loop end; 4 shifts start in steps of 32768. End 1000
// + 45 = 1045 is the last valid index, 1046 is not. Loop end 900 - 801 = 99 falls before the loop
// start 100, while 900 - 800 = 100 equals it, which is accepted unless generator 54 sets a looping
// mode, here 3.
TEST(SoundFontReading, SanityCheckBounds) {
  struct Case {
    const char* behaviour;
    std::vector<testing::TestGen> gens;
    bool loads;
  };
  // 1046 samples; the region's sample runs 0..1000, loop 100..900.
  const std::vector<Case> cases = {
      {"end one before the last sample", {{1, 45}, {53, 0}}, true},
      {"end on the last sample", {{1, 46}, {53, 0}}, false},
      {"coarse start offset past the data", {{4, 1}, {53, 0}}, false},
      {"negative start", {{0, -1}, {53, 0}}, false},
      {"loop end before loop start", {{3, -801}, {53, 0}}, false},
      {"equal loop points, mode 0", {{3, -800}, {53, 0}}, true},
      {"equal loop points, mode 2", {{3, -800}, {54, 2}, {53, 0}}, true},
      {"equal loop points, mode 3", {{3, -800}, {54, 3}, {53, 0}}, false},
  };
  for (const Case& c : cases) {
    TestBank t;
    t.instrument_gens = c.gens;
    // The second bag begins where the generators end, which puts them all in one zone.
    t.instrument_bags = {{0, 0}, {static_cast<int>(c.gens.size()), 0}};
    EXPECT_EQ(error_of(t.bytes()) == "loaded", c.loads) << c.behaviour << ": " << error_of(t.bytes());
  }
}

std::optional<std::filesystem::path> installed(const char* path) {
  if (std::filesystem::exists(path)) return std::filesystem::path(path);
  return std::nullopt;
}

TEST(SoundFontReading, InstalledBanks) {
  const auto small = installed("/usr/share/sounds/sf2/TimGM6mb.sf2");
  const auto compressed = installed("/usr/share/sounds/sf3/MuseScore_General_Lite.sf3");
  if (!small || !compressed) GTEST_SKIP() << "timgm6mb-soundfont or musescore-general-soundfont-small not installed";
  {
    const int fd = ::open(small->c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FdSource source(fd);
    auto bank = read_soundfont(source);
    ::close(fd);
    ASSERT_TRUE(bank) << bank.error().debug_text();
    // General MIDI defines 128 programs, so a bank that covers them has at least that many
    // presets.
    EXPECT_GE((*bank)->presets.size(), 128u);
  }
  {
    const int fd = ::open(compressed->c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FdSource source(fd);
    auto bank = read_soundfont(source);
    ::close(fd);
    ASSERT_FALSE(bank);
    // The samples in this file are Ogg streams, so the expected outcome is a refusal and not a
    // loaded bank.
    EXPECT_EQ(bank.error().debug_text(), "UnsupportedSampleFormat");
  }
}

}  // namespace
}  // namespace chordova::fontvoice
