/*
 * Builds small packs on disk and checks what loading makes of them: the parsed contents of a good
 * pack, the exact reason for a broken one, and the order and ids of a registry built from two
 * folders. Small helpers write the JSON and SFZ text, so that a case differs from a valid pack
 * only in the part it tests. Most broken cases share one folder and rewrite just pack.json, which
 * means the SFZ and sample files there must suit them all. The last test calls the path listing
 * directly, without a disk.
 */
#include "packs/pack.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "packs/test_support.h"

namespace chordova::packs {
namespace {

using testing::manifest_json;
using testing::write_file;

// Gives a word in brackets for a pack that loads, so one string comparison covers both outcomes
// and a failing test shows which one occurred.
std::string broken_reason(const std::filesystem::path& folder) {
  auto r = load_pack_manifest(folder);
  return r ? std::string("(loaded)") : r.error();
}

// A sound pack with one drum kit whose SFZ file names a.wav.
void write_sound_pack(const std::filesystem::path& folder, std::string_view id) {
  write_file(folder / "pack.json", manifest_json(id, {{"kit", "drums", "kit/kit.sfz"}}));
  write_file(folder / "kit/kit.sfz", "<region> sample=a.wav key=36");
  // An empty file is enough, as loading does not decode the audio.
  write_file(folder / "kit/a.wav", "");
}

TEST(LoadPackManifest, LoadsAPackWithItsRegionsAndIncludes) {
  base::TestTempFolder dir;
  const auto folder = dir / "p";
  // One manifest gathers the tolerated oddities: a leading byte order mark, an unknown key, a null
  // amp, an empty eq, input_db at 60, which is still in range, and a tone that shares its id with
  // an instrument.
  write_file(folder / "pack.json", "\xEF\xBB\xBF" R"({"format": 1, "id": " spaced", "name": "N", "version": "2",
     "licence": "Chordova", "credits": ["a", "b"], "local_only": true, "unknown": {"x": 1},
     "instruments": [{"id": "g", "name": "G", "role": "electric", "sfz": "g/g.sfz", "uses": ["clean", "crunch"]}],
     "tones": [{"id": "g", "name": "T", "use": "clean", "amp": null, "eq": {}, "reverb": {"mix": 0.5, "size": 1},
                "input_db": 60, "cab": "cab.wav"}]})");
  // Sample paths start from the folder of the SFZ file, so "../s/x.y.WAV" in g means s/x.y.WAV.
  // Its upper-case extension after a second dot must be accepted. The folder sub is never created:
  // "sub/../s2.flac" works because the path is normalised as text before the disk is asked.
  write_file(folder / "g/g.sfz", "#include \"g.sfzh\"\n<region> sample=../s/x.y.WAV\n<region> sample=sub/../s2.flac");
  write_file(folder / "g/g.sfzh", "<group> lokey=40");
  write_file(folder / "s/x.y.WAV", "");
  write_file(folder / "g/s2.flac", "");
  write_file(folder / "cab.wav", "");
  auto pack = load_pack_manifest(folder);
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->folder, folder);
  EXPECT_EQ(pack->manifest.id, " spaced") << "the id is kept untrimmed";
  EXPECT_EQ(pack->manifest.credits, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(pack->manifest.local_only);
  ASSERT_EQ(pack->manifest.tones.size(), 1u);
  EXPECT_FALSE(pack->manifest.tones[0].amp);
  EXPECT_EQ(pack->manifest.tones[0].cab, "cab.wav");
  EXPECT_EQ(pack->manifest.tones[0].reverb.size, 1.0f);
  ASSERT_EQ(pack->sfz_instruments.size(), 1u);
  ASSERT_EQ(pack->sfz_instruments[0].regions.size(), 2u);
  // The region sets no lokey itself; 40 comes from the group header in the included file.
  EXPECT_EQ(pack->sfz_instruments[0].regions[0].lokey, 40);
  // Includes are stored as written; only pack_path_of turns "g.sfzh" into "g/g.sfzh".
  EXPECT_EQ(pack->includes, (std::vector<std::vector<std::string>>{{"g.sfzh"}}));

  auto files = pack_path_of(*pack, 0);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (std::vector<std::string>{"g/g.sfz", "g/g.sfzh", "s/x.y.WAV", "g/s2.flac"}));

  // Leaving out both lists is allowed and gives empty ones, and credits and local_only may be
  // absent too.
  write_file(folder / "pack.json", R"({"format": 1, "id": "p", "name": "N", "version": "1", "licence": "L"})");
  auto bare = load_pack_manifest(folder);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->manifest.instruments.empty());
  EXPECT_TRUE(bare->manifest.tones.empty());
}

struct ManifestCase {
  const char* name;
  std::string manifest;
  std::string reason_start;  // the reason begins with this
};

// All the top-level fields are valid here, so a reason can only come from the two lists passed in.
std::string with(std::string_view instruments, std::string_view tones = "[]") {
  return std::string(R"({"format": 1, "id": "p", "name": "N", "version": "1", "licence": "L", "instruments": )") +
         std::string(instruments) + R"(, "tones": )" + std::string(tones) + "}";
}

// Doubled braces are literal ones to fmt. `uses` is inserted unquoted because it is a JSON array.
std::string inst(std::string_view id, std::string_view role, std::string_view sfz, std::string_view uses = "[]") {
  return fmt::format(R"({{"id": "{}", "name": "I", "role": "{}", "sfz": "{}", "uses": {}}})", id, role, sfz, uses);
}

// `rest` is spliced in straight after the use, so it must be empty or begin with a comma.
std::string tone(std::string_view id, std::string_view rest) {
  return fmt::format(R"({{"id": "{}", "name": "T", "use": "clean"{}}})", id, rest);
}

// Each case expects the first problem in checking order, not in the order of the text. The format
// comes before the required fields, so {"format": 2} names the format and not the absent id.
// Instruments come before tones, and eq.mid is reported although reverb.size is also out of range
// and written earlier.
TEST(LoadPackManifest, BrokenPacksGetTheFirstReason) {
  const std::string ok = inst("g", "electric", "ok.sfz");
  const ManifestCase cases[] = {
      {"format 2 alone", R"({"format": 2})", "Pack format 2 (this Chordova reads format 1)"},
      {"format 1 alone", R"({"format": 1})", "pack.json cannot be read: missing field `id`"},
      {"format negative", R"({"format": -1, "id": "p"})", "pack.json cannot be read: invalid value"},
      {"format text", R"({"format": "1"})", "pack.json cannot be read: invalid type"},
      {"not an object", R"([1, 2])", "pack.json cannot be read: "},
      {"syntax", R"({"format": 1,)", "pack.json cannot be read: EOF while parsing"},
      {"trailing", R"({"format": 1} x)", "pack.json cannot be read: trailing characters"},
      {"key twice", R"({"format": 1, "id": "a", "id": "b"})", "pack.json cannot be read: duplicate field `id`"},
      {"id blank", R"({"format": 1, "id": " \t\u3000", "name": "N", "version": "1", "licence": "L"})",
       "pack.json has no id"},
      {"id type", R"({"format": 1, "id": 5, "name": "N", "version": "1", "licence": "L"})",
       "pack.json cannot be read: invalid type: integer `5`"},
      {"two instruments", with("[" + ok + ", " + inst("g", "bass", "ok.sfz") + "]"),
       "Two instruments have the id \"g\""},
      {"role", with("[" + inst("g", "piano", "ok.sfz") + "]"), "Unknown role \"piano\" for instrument \"g\""},
      {"use case", with("[" + inst("g", "electric", "ok.sfz", R"(["Clean"])") + "]"),
       "Unknown tone use \"Clean\" for instrument \"g\""},
      {"sfz climbs out", with("[" + inst("g", "electric", "../ok.sfz") + "]"), "Outside the pack: ../ok.sfz"},
      {"sfz absolute", with("[" + inst("g", "electric", "/etc/passwd") + "]"), "Outside the pack: /etc/passwd"},
      {"sfz missing", with("[" + inst("g", "electric", "none.sfz") + "]"), "Missing instrument file: none.sfz"},
      {"sfz bad value", with("[" + inst("g", "electric", "bad.sfz") + "]"), "bad.sfz: Bad value for lokey: x"},
      {"no regions", with("[" + inst("g", "electric", "empty.sfz") + "]"), "empty.sfz has no regions"},
      {"sample missing", with("[" + inst("g", "electric", "missing.sfz") + "]"), "Missing sample: gone.wav"},
      {"sample folder", with("[" + inst("g", "electric", "folder.sfz") + "]"), "Missing sample: dir.wav"},
      {"sample aiff", with("[" + inst("g", "electric", "aiff.sfz") + "]"),
       "Sample is not a WAV, FLAC or Ogg file: a.aiff"},
      {"sample outside", with("[" + inst("g", "electric", "outside.sfz") + "]"), "Outside the pack: ../../a.wav"},
      {"instrument before tone", with("[" + inst("g", "piano", "ok.sfz") + "]", "[" + tone("t", ", \"input_db\": 99") + "]"),
       "Unknown role"},
      {"tone and instrument share an id", with("[" + ok + "]", "[" + tone("g", "") + "]"), "(loaded)"},
      {"two tones", with("[]", "[" + tone("t", "") + ", " + tone("t", "") + "]"), "Two tones have the id \"t\""},
      {"input_db", with("[]", "[" + tone("t", ", \"input_db\": -60.5") + "]"), "Tone \"t\": input_db is out of range"},
      {"first of several", with("[]", "[" + tone("t", ", \"reverb\": {\"size\": 1.01}, \"eq\": {\"mid\": 61}") + "]"),
       "Tone \"t\": eq.mid is out of range"},
      {"too large for a float", with("[]", "[" + tone("t", ", \"output_db\": 1e39") + "]"),
       "Tone \"t\": output_db is out of range"},
      {"tone use", with("[]", R"([{"id": "t", "name": "T", "use": "jazz"}])"), "Unknown tone use \"jazz\" for tone \"t\""},
      {"amp missing", with("[]", "[" + tone("t", ", \"amp\": \"amp.nam\"") + "]"), "Missing amp model: amp.nam"},
      {"cab outside", with("[]", "[" + tone("t", ", \"cab\": \"../c.wav\"") + "]"), "Outside the pack: ../c.wav"},
      {"cab missing", with("[]", "[" + tone("t", ", \"cab\": \"c.wav\"") + "]"), "Missing cabinet: c.wav"},
      {"eq type", with("[]", "[" + tone("t", ", \"eq\": [1, 2, 3, 4]") + "]"), "pack.json cannot be read: invalid length"},
  };
  // Every file a case needs to exist is made here, so a "Missing" reason comes only from names
  // left out on purpose: none.sfz, gone.wav, amp.nam and c.wav.
  base::TestTempFolder dir;
  const auto folder = dir / "p";
  write_file(folder / "ok.sfz", "<region> sample=a.wav");
  write_file(folder / "a.wav", "");
  write_file(folder / "a.aiff", "");
  write_file(folder / "bad.sfz", "<region> sample=a.wav lokey=x");
  // A region without a sample does not count, so this file is reported as having no regions.
  write_file(folder / "empty.sfz", "<region> lokey=1");
  // The first sample exists and the second does not, which shows that the check goes on past the
  // first region. The reason gives only the file name gone.wav, without its folder sub.
  write_file(folder / "missing.sfz", "<region> sample=a.wav <region> sample=sub/gone.wav");
  write_file(folder / "folder.sfz", "<region> sample=dir.wav");
  // A folder with a sample's name is reported as missing, since a sample has to be a regular file.
  std::filesystem::create_directories(folder / "dir.wav");
  // The sample exists, so only its extension can be the cause.
  write_file(folder / "aiff.sfz", "<region> sample=a.aiff");
  write_file(folder / "outside.sfz", "<region> sample=../../a.wav");
  for (const ManifestCase& c : cases) {
    write_file(folder / "pack.json", c.manifest);
    // Only the start is compared, because some expected texts leave out the parser's further
    // details.
    EXPECT_TRUE(broken_reason(folder).starts_with(c.reason_start)) << c.name << ": " << broken_reason(folder);
  }
}

TEST(LoadPackManifest, RefusesPackFilesThatAreNotRegularFiles) {
  base::TestTempFolder dir;
  const auto folder = dir / "p";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(broken_reason(folder), "No pack.json");
  // Each stage puts something else in the place of pack.json, so the previous one has to be
  // removed first. Removing a link deletes the link and leaves its target alone.
  std::filesystem::create_directory(folder / "pack.json");
  EXPECT_EQ(broken_reason(folder), "pack.json cannot be read: not a regular file");
  std::filesystem::remove(folder / "pack.json");
  ASSERT_EQ(::mkfifo((folder / "pack.json").c_str(), 0600), 0);
  EXPECT_EQ(broken_reason(folder), "pack.json cannot be read: not a regular file");
  std::filesystem::remove(folder / "pack.json");
  std::filesystem::create_symlink("/dev/zero", folder / "pack.json");
  EXPECT_EQ(broken_reason(folder), "pack.json cannot be read: not a regular file");
  std::filesystem::remove(folder / "pack.json");
  // The manifest must be strictly valid UTF-8, unlike text read with read_pack_text, where a bad
  // byte is replaced.
  write_file(folder / "pack.json", "{\"format\": 1, \"id\": \"\xFF\"}");
  EXPECT_EQ(broken_reason(folder), "pack.json cannot be read: stream did not contain valid UTF-8");

  write_file(folder / "pack.json", with("[" + inst("g", "electric", "g.sfz") + "]"));
  std::filesystem::create_symlink("/dev/zero", folder / "g.sfz");
  EXPECT_EQ(broken_reason(folder), "Instrument file cannot be read: g.sfz (not a regular file)");
  // Without this, the next write would go through the link to the device instead of making a new
  // file.
  std::filesystem::remove(folder / "g.sfz");
  write_file(folder / "g.sfz", "#include \"fifo.sfzh\"\n<region> sample=a.wav");
  ASSERT_EQ(::mkfifo((folder / "fifo.sfzh").c_str(), 0600), 0);
  // The reason names the SFZ file first and then the include that failed, and a.wav, which does
  // not exist, is not reached.
  EXPECT_EQ(broken_reason(folder), "g.sfz: #include \"fifo.sfzh\": not a regular file");
  write_file(folder / "g.sfz", "<region> sample=fifo.sfzh.wav");
  ASSERT_EQ(::mkfifo((folder / "fifo.sfzh.wav").c_str(), 0600), 0);
  // A sample that is a FIFO gets the same reason as one that is absent.
  EXPECT_EQ(broken_reason(folder), "Missing sample: fifo.sfzh.wav");

  // A 300 MB SFZ file, sparse, is refused before it is read.
  std::filesystem::remove(folder / "g.sfz");
  write_file(folder / "g.sfz", "");
  // 300,000,000 bytes is above the limit of 268,435,456, and the size alone decides.
  std::filesystem::resize_file(folder / "g.sfz", 300'000'000);
  EXPECT_EQ(broken_reason(folder), "Instrument file cannot be read: g.sfz (larger than 256 MB)");
}

// Covers which entries of a folder become packs, in what order, and who keeps an id that several
// packs claim: the first pack in registry order that loads.
TEST(LoadPacks, OrdersPacksAndGivesEachIdOnce) {
  base::TestTempFolder dir;
  const auto shipped = dir / "packs";
  const auto user = dir / "Sound Packs";
  write_sound_pack(shipped / "kit", "drums");
  write_sound_pack(user / "a", "same");
  // An upper-case B (0x42) sorts before a lower-case a (0x61), so this pack keeps the id "same"
  // and the one in a is marked broken.
  write_sound_pack(user / "B", "same");
  write_sound_pack(user / "c-shadow", "drums");
  // Names that begin with a dot are skipped and do not appear even as broken packs.
  write_sound_pack(user / ".hidden", "hidden");
  // This pack fails on its role, so it does not claim the id "late", and Zz-late, which sorts
  // after it, can still load with that id.
  write_file(user / "Z-broken/pack.json", manifest_json("late", {{"x", "piano", "x.sfz"}}));
  write_sound_pack(user / "Zz-late", "late");
  std::filesystem::create_directories(user / "empty");
  write_file(user / "loose-file.json", "{}");
  // A link to a folder is listed under its own path. It loses here because the shipped pack
  // already holds the id "drums", while the dangling link and the loose file are left out
  // altogether.
  std::filesystem::create_symlink(shipped / "kit", user / "link");
  std::filesystem::create_symlink(dir / "nowhere", user / "dangling");

  auto registry = load_packs(shipped, user);
  struct Expected {
    std::filesystem::path folder;
    bool shipped;
    const char* broken;  // null: loaded
  } expected[] = {
      {shipped / "kit", true, nullptr},
      {user / "B", false, nullptr},
      {user / "Z-broken", false, "Unknown role \"piano\" for instrument \"x\""},
      {user / "Zz-late", false, nullptr},
      {user / "a", false, "Another pack has the id \"same\""},
      {user / "c-shadow", false, "Another pack has the id \"drums\""},
      {user / "empty", false, "No pack.json"},
      {user / "link", false, "Another pack has the id \"drums\""},
  };
  // Asserted and not just expected, because the loop below indexes the registry by the expected
  // count.
  ASSERT_EQ(registry.packs.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Pack& p = registry.packs[i];
    EXPECT_EQ(p.folder, expected[i].folder) << i;
    EXPECT_EQ(p.shipped, expected[i].shipped) << i;
    // A pack has either contents or a reason, not both.
    EXPECT_EQ(p.contents.has_value(), expected[i].broken == nullptr) << i;
    EXPECT_EQ(p.broken.value_or(""), expected[i].broken ? expected[i].broken : "") << i;
  }
  EXPECT_EQ(registry.find("same")->folder, user / "B");
  // Lookup passes over the broken pack that names the same id in its manifest.
  EXPECT_EQ(registry.find("late")->folder, user / "Zz-late");
  EXPECT_EQ(registry.find("hidden"), nullptr);

  // A folder that does not exist adds no packs and is no error; the same goes for a path that is a
  // file, and for no path at all.
  EXPECT_EQ(load_packs(shipped, dir / "no such folder").packs.size(), 1u);
  EXPECT_EQ(load_packs(shipped / "kit/pack.json", std::nullopt).packs.size(), 0u);
  EXPECT_TRUE(load_packs(std::nullopt, std::nullopt).packs.empty());
}

TEST(PackPathOf, EndsAtThePathThatLeavesThePack) {
  std::vector<SfzRegion> regions(2);
  regions[0].sample = "a.wav";
  regions[1].sample = "../../b.wav";
  // The second sample starts in i, and its two ".." climb one level above the pack. The error
  // replaces the whole list, including the paths that were fine.
  auto r = pack_path_of("i/i.sfz", "i", {"h.sfzh"}, regions);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Outside the pack: ../../b.wav");
  regions.pop_back();
  // The SFZ path is already relative to the pack and is kept as it is, while the include and the
  // sample are joined to the folder i.
  EXPECT_EQ(*pack_path_of("i/i.sfz", "i", {"../h.sfzh"}, regions),
            (std::vector<std::string>{"i/i.sfz", "h.sfzh", "i/a.wav"}));
}

}  // namespace
}  // namespace chordova::packs
