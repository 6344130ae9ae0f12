// The shared reading rules and catalogue.json's checks, as tables of cases.
#include "marketplace/catalogue.h"

#include <gtest/gtest.h>

#include "marketplace/test_fetcher.h"

namespace chordova::marketplace {
namespace {

// A version is three numbers with an optional suffix after - or +. Leading zeros pass, while
// spaces, a "v" and a fourth part do not; 4294967296 is 2^32, one more than 32 bits hold.
TEST(ReadingRules, VersionsReadAndCompare) {
  struct Case {
    const char* text;
    bool is_version;
  } cases[] = {{"1.2.3", true},  {"1.2.3-rc.1", true}, {"1.4.0+7", true},      {"01.2.3", true},
               {"1.2", false},   {"1.2.3.4", false},   {"4294967296.0.0", false}, {"v1.2.3", false},
               {"1..3", false},  {"1.2. 3", false},    {"", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.is_version) << c.text;
  EXPECT_EQ(parse_version("1.2.3-rc.1"), (Version{1, 2, 3}));
  // The parts compare as numbers: 10 is above 9, although as text "1.10.0" sorts before "1.9.9".
  EXPECT_EQ(compare_versions("1.10.0", "1.9.9"), VersionOrder::NotOlder);
  EXPECT_EQ(compare_versions("1.2.3", "1.2.4"), VersionOrder::Older);
  // The suffix is dropped on reading, so a beta counts as equal to its release.
  EXPECT_EQ(compare_versions("1.2.3", "1.2.3-beta"), VersionOrder::NotOlder);
  EXPECT_EQ(compare_versions("1.2.3", "2.0"), VersionOrder::NotAVersion);
}

// File names have to be plain: separators of both styles and a leading dot are refused, which
// covers "." and ".." as well. Kind ids are case-sensitive.
TEST(ReadingRules, FileNamesAndKindIds) {
  for (const char* good : {"a.gp5", "a b.gp", "x"}) EXPECT_TRUE(is_file_name(good)) << good;
  for (const char* bad : {"", ".", "..", ".hidden.gp5", "dir/a.gp5", "a\\b.gp5", "a/"})
    EXPECT_FALSE(is_file_name(bad)) << bad;
  EXPECT_EQ(kind_id_from_text("drum-beats"), KindId::DrumBeats);
  EXPECT_FALSE(kind_id_from_text("Exercises"));
  EXPECT_EQ(refusal_text(NeedsNewer{}), "the catalogue needs a newer Chordova");
  // 1,572,864 bytes are 1.5 times 1,048,576, and the text rounds that down to 1 MB.
  EXPECT_EQ(too_large_error("x.json", 1'572'864).text, "x.json: larger than 1 MB");
}

// White space after the value is allowed, other text is not. Nesting is accepted to 128 levels and
// refused at 129, so the two deep files sit on either side of the limit.
TEST(ReadingRules, JsonFilesParseStrictly) {
  testing::MemoryFetcher fetcher;
  fetcher.files = {{"ok.json", "{}  \n\n"}, {"tail.json", "{} x"}, {"empty.json", ""},
                   {"deep.json", std::string(129, '[') + std::string(129, ']')},
                   {"deep-ok.json", std::string(128, '[') + std::string(128, ']')}};
  fetcher.failures = {{"gone.json", {FetchKind::NotThere, "gone.json: not there"}},
                      {"down.json", {FetchKind::Unreachable, "down.json: answered 503"}}};
  EXPECT_TRUE(parse_catalogue_json(fetcher, "ok.json", FetchPurpose::Plain));
  EXPECT_TRUE(parse_catalogue_json(fetcher, "deep-ok.json", FetchPurpose::Plain));
  for (const char* bad : {"tail.json", "empty.json", "deep.json"}) {
    auto read = parse_catalogue_json(fetcher, bad, FetchPurpose::Plain);
    ASSERT_FALSE(read) << bad;
    // The refusal has to be an Unreadable and name the file first, as the texts of the catalogue
    // checks do.
    auto* u = std::get_if<Unreadable>(&read.error());
    ASSERT_TRUE(u) << bad;
    EXPECT_TRUE(u->text.starts_with(std::string(bad) + ": ")) << u->text;
  }
  // A fetch failure keeps its text, but its kind picks the refusal: a file that is not there
  // counts as unreadable, while a server that fails to answer properly counts as unreachable.
  EXPECT_EQ(parse_catalogue_json(fetcher, "gone.json", FetchPurpose::Plain).error(),
            CatalogueRefusal(Unreadable{"gone.json: not there"}));
  EXPECT_EQ(parse_catalogue_json(fetcher, "down.json", FetchPurpose::Plain).error(),
            CatalogueRefusal(Unreachable{"down.json: answered 503"}));
}

// A card that passes every check; cases change one key.
Json good_card(const std::string& id) {
  // The id is pasted into the JSON unescaped, so it must not hold quotes or backslashes. The
  // colour mixes upper and lower case to show that both pass, and minApp equals the app version
  // the tests use, which leaves needs_newer false.
  return Json::parse(R"({"id":")" + id + R"(","version":3,"kind":"exercises","title":"Warm-ups","colour":"#1A2b3C",
    "price":{"free":true},"minApp":"1.0.0","summary":{"exercises":["One"]}})");
}

// One kind is available and one in progress, so a case can reach the "no packs yet" refusal by
// changing the card alone.
Json catalogue_with(std::vector<Json> packs, Json kinds = Json::parse(R"([
    {"id":"exercises","title":"Exercise Packs","status":"available"},
    {"id":"routines","title":"Routines","status":"progress"}])")) {
  // The int 1 is stored as a signed number, whereas parsed text gives an unsigned one, so these
  // catalogues take the other path through format_number.
  Json root = {{"format", 1}, {"kinds", std::move(kinds)}};
  // Set explicitly so that an empty vector still gives an array.
  root["packs"] = Json::array();
  for (auto& p : packs) root["packs"].push_back(std::move(p));
  return root;
}

// The cases follow the order of the checks: format 2 with no kinds asks for a newer app, which
// shows that the format is judged first. 1.0, -1 and "1" count as no format at all, and a list of
// unknown kinds is as bad as an empty one.
TEST(Catalogue, FormatAndKindsRefuseTheWholeFile) {
  struct Case {
    const char* text;
    std::optional<CatalogueRefusal> refusal;
  } cases[] = {
      {R"({"format":1,"kinds":[{"id":"exercises","title":"E","status":"available"}]})", std::nullopt},
      {R"({"format":2,"kinds":[]})", NeedsNewer{}},
      {R"({"format":0})", NeedsNewer{}},
      {R"({"format":1.0})", Unreadable{"catalogue.json: no format"}},
      {R"({"format":-1})", Unreadable{"catalogue.json: no format"}},
      {R"({"format":"1"})", Unreadable{"catalogue.json: no format"}},
      {R"([1])", Unreadable{"catalogue.json: no format"}},
      {R"({"format":1,"kinds":[],"packs":[{"id":"a"}]})", Unreadable{"catalogue.json: no kind Chordova knows"}},
      {R"({"format":1,"kinds":[{"id":"songs","title":"S","status":"available"}]})",
       Unreadable{"catalogue.json: no kind Chordova knows"}},
  };
  for (const auto& c : cases) {
    auto read = check_catalogue(Json::parse(c.text), "1.0.0");
    if (c.refusal) {
      // An assert, because error() may be read only when the result holds no value.
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), *c.refusal) << c.text;
    } else {
      EXPECT_TRUE(read) << c.text;
    }
  }
}

// Of the seven elements three are kept, two are noted, and "songs" and the bare 7 vanish without a
// note. The second exercises entry is accepted because the first, with status "maybe", failed to
// read.
TEST(Catalogue, KindsAreSortedSkippedAndLeftOut) {
  auto read = check_catalogue(Json::parse(R"({"format":1,"kinds":[
      {"id":"drum-beats","title":"Drum Beats","status":"available"},
      {"id":"songs","title":"Songs","status":"available"},
      {"id":"routines","title":"Routines","status":"progress","blurb":"soon"},
      {"id":"routines","title":"Again","status":"available"},
      {"id":"exercises","title":"Exercise Packs","status":"maybe"},
      {"id":"exercises","title":"Exercise Packs","status":"available"},
      7]})"),
                              "1.0.0");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->kinds.size(), 3u);
  // The file lists drum-beats, routines, exercises; the result is in enum order. left_out, checked
  // below, keeps the order of the file.
  EXPECT_EQ(read->kinds[0].id, KindId::Exercises);
  EXPECT_EQ(read->kinds[1].blurb, "soon");
  EXPECT_EQ(read->kinds[2].id, KindId::DrumBeats);
  ASSERT_EQ(read->left_out.size(), 2u);
  EXPECT_EQ(read->left_out[0], "kind routines: listed twice");
  EXPECT_TRUE(read->left_out[1].starts_with("kind exercises: unknown variant `maybe`")) << read->left_out[1];
}

// Each case makes one change to a good card and expects one text, so the table pins which check
// speaks. A missing kind gives "no kind" and not the record reader's missing-field text, because
// read_packs looks at the kind first.
TEST(Catalogue, PacksFailTheirChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string left_out;  // empty: accepted
  } cases[] = {
      {"good", [](Json&) {}, ""},
      {"leading hyphen", [](Json& c) { c["id"] = "-warmups"; }, "pack -warmups: its id is not lower-case letters, digits and hyphens"},
      {"capitals", [](Json& c) { c["id"] = "Warm-ups"; }, "pack Warm-ups: its id is not lower-case letters, digits and hyphens"},
      {"double hyphen", [](Json& c) { c["id"] = "warm--ups"; }, ""},
      {"blank title", [](Json& c) { c["title"] = "   "; }, "pack p: no title"},
      {"short colour", [](Json& c) { c["colour"] = "#1A2B3"; }, "pack p: its colour #1A2B3 is not #rrggbb"},
      {"no hash", [](Json& c) { c["colour"] = "1A2B3C4"; }, "pack p: its colour 1A2B3C4 is not #rrggbb"},
      {"kind in progress", [](Json& c) { c["kind"] = "routines"; }, "pack p: its kind routines has no packs yet"},
      {"not free", [](Json& c) { c["price"]["free"] = false; }, "pack p: not free, and buying comes later"},
      {"price without free", [](Json& c) { c["price"] = Json::object(); }, "pack p: missing field `free`"},
      {"no summary", [](Json& c) { c.erase("summary"); }, "pack p: no summary: run chordova-market check"},
      {"empty summary", [](Json& c) { c["summary"]["exercises"] = Json::array(); }, "pack p: no summary: run chordova-market check"},
      {"summary as array", [](Json& c) { c["summary"] = Json::parse(R"([["One"],"text"])"); }, ""},
      {"no minApp", [](Json& c) { c.erase("minApp"); }, "pack p: missing field `minApp`"},
      {"two-part minApp", [](Json& c) { c["minApp"] = "2.0"; }, "pack p: minApp 2.0 is not a version"},
      {"negative version", [](Json& c) { c["version"] = -1; }, "pack p: invalid value: integer `-1`, expected u32"},
      {"no kind", [](Json& c) { c.erase("kind"); }, "pack p: no kind"},
      {"unknown kind", [](Json& c) { c["kind"] = "songs"; }, "-"},
  };
  for (const auto& c : cases) {
    // A fresh card for each case, so that changes do not add up.
    Json card = good_card("p");
    c.change(card);
    auto read = check_catalogue(catalogue_with({card}), "1.0.0");
    // A bad pack must not refuse the file, so the read succeeds even where the card is dropped.
    ASSERT_TRUE(read) << c.name;
    if (c.left_out.empty()) {
      EXPECT_EQ(read->packs.size(), 1u) << c.name;
      EXPECT_TRUE(read->left_out.empty()) << c.name << ": " << (read->left_out.empty() ? "" : read->left_out[0]);
    } else if (c.left_out == "-") {
      // "-" stands for a pack that is dropped in silence: neither accepted nor noted.
      EXPECT_TRUE(read->packs.empty() && read->left_out.empty()) << c.name;
    } else {
      EXPECT_TRUE(read->packs.empty()) << c.name;
      ASSERT_EQ(read->left_out.size(), 1u) << c.name;
      EXPECT_EQ(read->left_out[0], c.left_out) << c.name;
    }
  }
}

// Five packs go in and three come out: the first has no kind and the second "p" is a duplicate.
// The accepted ones keep the file's order, which the indexes below rely on.
TEST(Catalogue, CardsTakeDefaultsAndNeedsNewer) {
  Json newer = good_card("newer");
  newer["minApp"] = "99.0.0";
  // A null cover reads the same as an absent one.
  newer["cover"] = nullptr;
  Json rated = good_card("rated");
  // The array form, read by position: stars, then count.
  rated["rating"] = Json::parse("[4.5, 12]");
  // A numeric id is no text, so the note says #1 and not 5.
  Json first = {{"id", 5}};  // no kind, named by its place
  auto read = check_catalogue(catalogue_with({first, good_card("p"), newer, rated, good_card("p")}), "1.0.0");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->packs.size(), 3u);
  EXPECT_EQ(read->packs[0].tuning, "Standard");
  EXPECT_FALSE(read->packs[0].needs_newer);
  EXPECT_TRUE(read->packs[1].needs_newer);
  EXPECT_FALSE(read->packs[1].cover);
  ASSERT_TRUE(read->packs[2].rating);
  EXPECT_FLOAT_EQ(read->packs[2].rating->stars, 4.5f);
  EXPECT_EQ(read->left_out, (std::vector<std::string>{"pack #1: no kind", "pack p: listed twice"}));
}

// Three of the seven sections survive. The second hero is empty once "zz" is gone, the second row
// has no title, "banner" is an unknown type, and the sixth has no type.
TEST(Catalogue, SectionsKeepAcceptedPacks) {
  Json root = catalogue_with({good_card("a"), good_card("b"), good_card("c"), good_card("d"), good_card("e")});
  root["start"] = Json::parse(R"([
    {"type":"hero","packs":["a","b","zz","c","d","e"]},
    {"type":"hero","packs":["zz"]},
    {"type":"row","title":"New","packs":["b","zz","b"]},
    {"type":"row","packs":["a"]},
    {"type":"banner"},
    {"packs":["a"]},
    {"type":"kinds"}])");
  auto read = check_catalogue(root, "1.0.0");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->start.size(), 3u);
  // "zz" is removed first and the remaining five are then cut to three; cutting first would have
  // left just a and b.
  EXPECT_EQ(read->start[0].packs, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(read->start[1].title, "New");
  // A repeated id is kept, since sections do not look for duplicates.
  EXPECT_EQ(read->start[1].packs, (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(read->start[2].type, Section::Type::Kinds);
  // Dropped sections and ids leave no text behind.
  EXPECT_TRUE(read->left_out.empty());
}

}  // namespace
}  // namespace chordova::marketplace
