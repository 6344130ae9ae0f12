// A pack's files and the install of a free exercise pack, on an in-memory
// catalogue that records what was asked of it.
#include "marketplace/pack_files.h"

#include <gtest/gtest.h>

#include "marketplace/pack_install.h"
#include "marketplace/test_fetcher.h"

namespace chordova::marketplace {
namespace {

// The version matches the folder set up below, and min_app equals the running version the install
// tests pass, so an equal version counts as new enough. `kind` keeps its default, which those
// installs need to be Exercises.
Card warm_ups() {
  Card card;
  card.id = "warm-ups";
  card.version = 3;
  card.title = "Warm-ups";
  card.free = true;
  card.min_app = "1.0.0";
  return card;
}

// Each test gets a fresh fixture, so files changed and requests recorded in one test do not reach
// the next.
class PackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // One exercise per form the reader takes: an object with its optional keys left out, an array
    // read by position, and an object whose bars are null. The upper-case extension of c.GP must
    // count as Guitar Pro too.
    fetcher_.files["packs/warm-ups/3/pack.json"] = R"({"id":"warm-ups","version":3,"exercises":[
      {"name":"One","file":"a.gp5","target":90,"instructions":"slow"},
      ["Two","",100,1,{"first":2,"last":4},[0,2],"b.gp5"],
      {"name":"Three","file":"c.GP","target":80,"bars":null}]})";
    fetcher_.files["packs/warm-ups/3/a.gp5"] = "AAAA";
    fetcher_.files["packs/warm-ups/3/b.gp5"] = "BB";
    fetcher_.files["packs/warm-ups/3/c.GP"] = "C";
  }
  // Gives every named file the same settings; the install checks only that an entry is there.
  std::map<std::string, library::ExercisePractice> practices(std::initializer_list<const char*> items) {
    std::map<std::string, library::ExercisePractice> out;
    for (const char* item : items) out[item] = library::default_exercise_practice(100, 4);
    return out;
  }
  testing::MemoryFetcher fetcher_;
};

TEST_F(PackFiles, ContentReadsDefaultsAndArrays) {
  auto lines = read_pack_content(fetcher_, warm_ups());
  ASSERT_TRUE(lines) << refusal_text(lines.error());
  ASSERT_EQ(lines->size(), 3u);
  // Exercise one leaves out track, bars and along, so these three checks pin the defaults.
  EXPECT_EQ((*lines)[0].track, 0u);
  EXPECT_FALSE((*lines)[0].bars);
  EXPECT_TRUE((*lines)[0].along.empty());
  EXPECT_EQ((*lines)[1].bars, (Bars{2, 4}));
  EXPECT_EQ((*lines)[1].along, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_FALSE((*lines)[2].bars);
  // One request without a query: the store's listing reads pack.json as Plain and touches no
  // exercise file.
  EXPECT_EQ(fetcher_.requests, (std::vector<std::string>{"packs/warm-ups/3/pack.json"}));
}

// The first two bodies read well but name another version or pack than the card. The third fails
// earlier, in the record itself, since target has no default.
TEST_F(PackFiles, ContentRefusals) {
  struct Case {
    const char* body;
    std::string text;
  } cases[] = {
      {R"({"id":"warm-ups","version":2,"exercises":[]})", "packs/warm-ups/3/pack.json: is warm-ups 2"},
      {R"({"id":"other","version":3,"exercises":[]})", "packs/warm-ups/3/pack.json: is other 3"},
      {R"({"id":"warm-ups","version":3,"exercises":[{"name":"A","file":"a.gp5"}]})",
       "packs/warm-ups/3/pack.json: missing field `target`"},
  };
  for (const auto& c : cases) {
    fetcher_.files["packs/warm-ups/3/pack.json"] = c.body;
    auto read = parse_pack_content(fetcher_, warm_ups(), FetchPurpose::Plain);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error(), CatalogueRefusal(Unreadable{c.text}));
  }
}

TEST_F(PackFiles, PageAndKindBlocksDropBadOnes) {
  // Of five elements, the one without a type and the text without markdown drop out. Hero, text
  // and more keep their order, which puts the text at index 1.
  fetcher_.files["packs/warm-ups/page.json"] =
      R"({"blocks":[{"type":"hero"},{"markdown":"x"},{"type":"text"},{"type":"text","markdown":"**hi**"},{"type":"more"}]})";
  auto page = read_pack_page(fetcher_, warm_ups());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->blocks.size(), 3u);
  EXPECT_EQ(page->blocks[1].markdown, "**hi**");
  EXPECT_EQ(page->lines.size(), 3u);

  // The hero without a label, the unknown "banner" and the note without text are dropped, so two
  // of five remain.
  auto blocks = read_page_blocks(Json::parse(R"([{"type":"hero","label":"L","title":"T","text":"x"},
      {"type":"hero","title":"T","text":"x"},{"type":"banner"},{"type":"note","title":"N"},
      {"type":"note","title":"N","text":"y"}])"));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].label, "L");
  EXPECT_EQ(blocks[1].type, KindBlock::Type::Note);
  // A JSON string in place of the array gives an empty list, not an error.
  EXPECT_TRUE(read_page_blocks(Json("no")).empty());
}

TEST_F(PackFiles, ExerciseFileIsCheckedBeforeAnyFetch) {
  // "song.txt" fails on its extension, the other three on the file-name rule: a slash or a leading
  // dot.
  for (const char* bad : {"song.txt", "../x.gp5", ".gp5", "a/b.gp5"}) {
    // Cleared on each pass so that the check for no requests speaks of this name alone.
    fetcher_.requests.clear();
    auto read = pack_file_path(fetcher_, warm_ups(), bad, FetchPurpose::Listen);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), CatalogueRefusal(Unreadable{std::string("not a pack's file: ") + bad}));
    EXPECT_TRUE(fetcher_.requests.empty()) << bad;
  }
  // Passes both name checks, so pack.json is fetched before the refusal; the requests are cleared
  // afterwards for the next check.
  auto unlisted = pack_file_path(fetcher_, warm_ups(), "a.GP5", FetchPurpose::Listen);
  EXPECT_EQ(unlisted.error(), CatalogueRefusal(Unreadable{"warm-ups: lists no file a.GP5"}));
  fetcher_.requests.clear();
  auto file = pack_file_path(fetcher_, warm_ups(), "b.gp5", FetchPurpose::Listen);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "BB");
  // Only the second request carries the caller's purpose; the look-up in pack.json stays Plain.
  EXPECT_EQ(fetcher_.requests, (std::vector<std::string>{"packs/warm-ups/3/pack.json", "packs/warm-ups/3/b.gp5?listen"}));
}

TEST_F(PackFiles, InstallFetchesOnlyWhatIsMissing) {
  // a.gp5 is already in the library, so it needs no settings and no fetch, yet it still appears in
  // the pack's items.
  auto pack = install_free_exercise_pack(fetcher_, warm_ups(), "1.0.0", {"a.gp5"}, practices({"b.gp5", "c.GP"}));
  ASSERT_TRUE(pack) << refusal_text(pack.error());
  EXPECT_EQ(pack->items, (std::vector<std::string>{"a.gp5", "b.gp5", "c.GP"}));
  ASSERT_EQ(pack->new_exercises.size(), 2u);
  EXPECT_EQ(pack->new_exercises[0].bytes, "BB");
  EXPECT_EQ(pack->new_exercises[0].exercise.bars, (Bars{2, 4}));
  // pack.json comes first, then the missing files in its order, all marked as an add.
  EXPECT_EQ(fetcher_.requests, (std::vector<std::string>{"packs/warm-ups/3/pack.json?add",
                                                         "packs/warm-ups/3/b.gp5?add", "packs/warm-ups/3/c.GP?add"}));

  fetcher_.requests.clear();
  // With every file present, empty settings are enough and pack.json is the only request.
  auto all_there = install_free_exercise_pack(fetcher_, warm_ups(), "1.0.0", {"a.gp5", "b.gp5", "c.GP"}, {});
  ASSERT_TRUE(all_there);
  EXPECT_TRUE(all_there->new_exercises.empty());
  EXPECT_EQ(all_there->items.size(), 3u);
  EXPECT_EQ(fetcher_.requests.size(), 1u);
}

// Each case changes the card or pack.json and states how many requests may be made: 0 when the
// card alone refuses, 1 when pack.json had to be read. A count of 2 would mean a file was fetched
// before all exercises were checked.
TEST_F(PackFiles, InstallRefusals) {
  struct Case {
    const char* name;
    std::function<void(Card&, std::string&)> change;
    CatalogueRefusal refusal;
    std::size_t requests;
  } cases[] = {
      {"routines", [](Card& c, std::string&) { c.kind = KindId::Routines; },
       Unreadable{"warm-ups: not a free exercise pack"}, 0},
      {"not free", [](Card& c, std::string&) { c.free = false; }, Unreadable{"warm-ups: not a free exercise pack"}, 0},
      {"newer", [](Card& c, std::string&) { c.min_app = "9.0.0"; }, NeedsNewer{}, 0},
      {"repeated file",
       [](Card&, std::string& j) {
         j = R"({"id":"warm-ups","version":3,"exercises":[{"name":"A","file":"a.gp5","target":90},
             {"name":"B","file":"a.gp5","target":90}]})";
       },
       Unreadable{"warm-ups: the file a.gp5 names two exercises"}, 1},
      {"pdf",
       [](Card&, std::string& j) {
         j = R"({"id":"warm-ups","version":3,"exercises":[{"name":"A","file":"notes.pdf","target":90}]})";
       },
       Unreadable{"warm-ups: the file notes.pdf is no Guitar Pro file"}, 1},
      {"sub folder",
       [](Card&, std::string& j) {
         j = R"({"id":"warm-ups","version":3,"exercises":[{"name":"A","file":"sub/a.gp5","target":90}]})";
       },
       Unreadable{"warm-ups: the file sub/a.gp5 is not a file's name"}, 1},
      {"no settings",
       [](Card&, std::string& j) {
         // a.gp5 passes and only the second entry fails, yet the count stays at 1: the good first
         // file is not fetched either.
         j = R"({"id":"warm-ups","version":3,"exercises":[{"name":"A","file":"a.gp5","target":90},
             {"name":"D","file":"d.gp5","target":90}]})";
       },
       Unreadable{"warm-ups: the file d.gp5 has no settings"}, 1},
  };
  for (const auto& c : cases) {
    Card card = warm_ups();
    std::string json = fetcher_.files["packs/warm-ups/3/pack.json"];
    c.change(card, json);
    // Works on a copy, so one case's pack.json does not leak into the next and the request count
    // starts at none.
    testing::MemoryFetcher fetcher = fetcher_;
    fetcher.files["packs/warm-ups/3/pack.json"] = json;
    auto pack = install_free_exercise_pack(fetcher, card, "1.0.0", {}, practices({"a.gp5", "b.gp5", "c.GP"}));
    ASSERT_FALSE(pack) << c.name;
    EXPECT_EQ(pack.error(), c.refusal) << c.name << ": " << refusal_text(pack.error());
    EXPECT_EQ(fetcher.requests.size(), c.requests) << c.name;
  }
}

TEST_F(PackFiles, InstallBudgetAndFetchFailures) {
  const std::uint64_t mib = 1'048'576;
  // 60 and 40 MiB use up the budget exactly. c.GP is then asked for with a limit of 0, which an
  // empty file still meets.
  fetcher_.files["packs/warm-ups/3/a.gp5"] = std::string(60 * mib, 'a');
  fetcher_.files["packs/warm-ups/3/b.gp5"] = std::string(40 * mib, 'b');
  fetcher_.files["packs/warm-ups/3/c.GP"] = "";
  auto exact = install_free_exercise_pack(fetcher_, warm_ups(), "1.0.0", {}, practices({"a.gp5", "b.gp5", "c.GP"}));
  ASSERT_TRUE(exact) << refusal_text(exact.error());
  // A single byte against the remaining limit of 0 tips the pack over the budget.
  fetcher_.files["packs/warm-ups/3/c.GP"] = "x";
  auto over = install_free_exercise_pack(fetcher_, warm_ups(), "1.0.0", {}, practices({"a.gp5", "b.gp5", "c.GP"}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), CatalogueRefusal(Unreadable{"warm-ups: its files are larger than 100 MB together"}));

  // a.gp5 still loads; the missing b.gp5 then refuses the install as Unreadable, with the
  // fetcher's own text.
  fetcher_.files.erase("packs/warm-ups/3/b.gp5");
  auto missing = install_free_exercise_pack(fetcher_, warm_ups(), "1.0.0", {}, practices({"a.gp5", "b.gp5", "c.GP"}));
  EXPECT_EQ(missing.error(), CatalogueRefusal(Unreadable{"packs/warm-ups/3/b.gp5: not there"}));
  // a.gp5 comes first in pack.json, so its failure is met before the missing b.gp5, and it stays
  // Unreachable.
  fetcher_.failures["packs/warm-ups/3/a.gp5"] = {FetchKind::Unreachable, "timed out"};
  auto down = install_free_exercise_pack(fetcher_, warm_ups(), "1.0.0", {}, practices({"a.gp5", "b.gp5", "c.GP"}));
  EXPECT_EQ(down.error(), CatalogueRefusal(Unreachable{"timed out"}));
}

}  // namespace
}  // namespace chordova::marketplace
