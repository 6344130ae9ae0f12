/*
 * Checks the JSON readers by parsing short literals and comparing what comes back with exact
 * values and message texts, so rewording a refusal breaks tests here. The tests go from whole
 * documents to single values, lists and finally records, and the later ones rely on
 * parse_strict_json to build their input. Larger groups run over a table whose row name or text is
 * streamed into the assertion, so a failure tells which row broke. ASSERT guards each step whose
 * result is dereferenced next, while EXPECT lets the remaining rows run.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace chordova::base {
namespace {

// The dump is compared as text, so it catches both a reordering of "z" before "a" and 1.0 turning
// into 1. The spaces and the newline around the document show that outer white space is accepted.
TEST(StrictJson, ParsesKeepingOrderAndNumberKinds) {
  auto j = parse_strict_json(" {\"z\":1,\"a\":[1.0,-2,3],\"m\":{\"k\":null}} \n");
  ASSERT_TRUE(j.has_value()) << j.error();
  EXPECT_EQ(j->dump(), R"({"z":1,"a":[1.0,-2,3],"m":{"k":null}})");
  EXPECT_TRUE((*j)["a"][0].is_number_float());
  EXPECT_TRUE((*j)["a"][1].is_number_integer());
}

TEST(StrictJson, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the start of the message
  };
  const Case cases[] = {
      {"duplicate key", R"({"a":1,"b":2,"a":3})", "duplicate field `a`"},
      {"duplicate nested key", R"([{"x":{"k":1,"k":1}}])", "duplicate field `k`"},
      {"trailing text", R"({"a":1} {"b":2})", "trailing characters at line 1 column 9"},
      {"eof", "{\"a\":\n[1,", "EOF while parsing a value at line 2"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"not UTF-8", "\"\xFF\"", "invalid unicode code point"},
      {"raw control character", "\"a\nb\"", "control character"},
      {"too deep", std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto j = parse_strict_json(c.text);
    ASSERT_FALSE(j.has_value()) << c.name;
    // Only the start is compared, so a row may leave out the position that follows. An answer
    // shorter than the expected text fails the comparison, as substr then returns all of it.
    EXPECT_EQ(j.error().substr(0, c.error.size()), c.error) << c.name << ": " << j.error();
  }
  // The same key in two objects is not a repeat.
  EXPECT_TRUE(parse_strict_json(R"([{"a":1},{"a":2}])").has_value());
}

// Key k(999 - i) holds i, so the keys run from k999 down to k0 and k0 holds 999. The text is kept
// without its closing brace so that the second parse can append another k5, nearly a thousand
// members from its first use at the low end of the names.
TEST(StrictJson, LargeObjectsKeepOrderAndFindRepeats) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", 999 - i, i);
  auto j = parse_strict_json(text + "}");
  ASSERT_TRUE(j.has_value()) << j.error();
  EXPECT_EQ(j->size(), 1000u);
  EXPECT_EQ(j->begin().key(), "k999");
  EXPECT_EQ((*j)["k0"], 999);
  auto repeated = parse_strict_json(text + ",\"k5\":0}");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), "duplicate field `k5`");
}

// A null value counts as present. A value that is no object, here the number 1, is answered as a
// missing field and not as a wrong type.
TEST(StrictJson, RequireField) {
  Json j = *parse_strict_json(R"({"a":null})");
  ASSERT_TRUE(require_field(j, "a").has_value());
  EXPECT_EQ(require_field(j, "b").error(), "missing field `b`");
  EXPECT_EQ(require_field(Json(1), "b").error(), "missing field `b`");
}

// What counts is how the number is written: 2.0 and 1e3 are whole but parse as floating point, so
// they are refused by type. The message prints the parsed value, which is why 1e3 appears as
// 1000.0. Integers outside the range, such as 4294967296 or -1, get "invalid value" instead.
TEST(StrictJson, U32FollowsTheNumberRules) {
  struct Case {
    const char* text;
    // Empty for a row that must be refused. A row with a value has a null `error`, which must not
    // reach the string comparison.
    std::optional<std::uint32_t> value;
    const char* error;
  };
  const Case cases[] = {
      {"0", 0u, nullptr},
      {"4294967295", 4294967295u, nullptr},
      {"4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u32"},
      {"2.0", std::nullopt, "invalid type: floating point `2.0`, expected u32"},
      {"1e3", std::nullopt, "invalid type: floating point `1000.0`, expected u32"},
      {"\"7\"", std::nullopt, "invalid type: string \"7\", expected u32"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u32"},
      {"null", std::nullopt, "invalid type: null, expected u32"},
      {"[]", std::nullopt, "invalid type: sequence, expected u32"},
      {"{}", std::nullopt, "invalid type: map, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = json_u32(*parse_strict_json(c.text));
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(StrictJson, OtherValueReaders) {
  // Dereferences the parse result unchecked, so each literal passed here must be valid JSON.
  auto v = [](const char* text) { return *parse_strict_json(text); };
  EXPECT_EQ(json_u8(v("255")).value(), 255);
  EXPECT_EQ(json_u8(v("256")).error(), "invalid value: integer `256`, expected u8");
  // The lowest i64 and, below, the highest u64 must come through exactly, which a detour through
  // double could not promise for UINT64_MAX.
  EXPECT_EQ(json_i64(v("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(json_i32(v("-2147483649")).error(), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(json_u64(v("18446744073709551615")).value(), UINT64_MAX);
  EXPECT_FLOAT_EQ(json_f32(v("3")).value(), 3.0f);
  EXPECT_EQ(json_f64(v("\"3\"")).error(), "invalid type: string \"3\", expected f64");
  EXPECT_EQ(json_bool(v("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(json_string(v("null")).error(), "invalid type: null, expected a string");
  // Choices are matched by exact case, so "B" is not "b". With a single choice the message drops
  // "one of".
  EXPECT_EQ(json_choice(v("\"b\""), {"a", "b"}).value(), "b");
  EXPECT_EQ(json_choice(v("\"B\""), {"a", "b"}).error(), "unknown variant `B`, expected one of `a`, `b`");
  EXPECT_EQ(json_choice(v("\"x\""), {"tab"}).error(), "unknown variant `x`, expected `tab`");
}

// In [1,300,"x"] the 1 is read, 300 exceeds u8 and ends the loop, so "x" is never looked at and
// the 1 already read is not returned.
TEST(StrictJson, ReadListKeepsOrderAndAnswersTheFirstRefusal) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::uint8_t> read;
    const char* error;  // null: read
  };
  const Case cases[] = {
      {"empty array", "[]", {}, nullptr},
      {"elements in order", "[3,1,2]", {3, 1, 2}, nullptr},
      {"first bad element wins", "[1,300,\"x\"]", {}, "invalid value: integer `300`, expected u8"},
      {"map is not a sequence", "{\"a\":1}", {}, "invalid type: map, expected a sequence"},
      {"null is not a sequence", "null", {}, "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto r = read_list(*parse_strict_json(c.text), json_u8);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.read) << c.name;
    }
  }
}

// The array form is read by position: id, count, note. With note optional, two or three elements
// are accepted; one is too few, and the message then names all 3 declared fields, while four gets
// a different wording.
TEST(RecordReader, ReadsObjectsAndArrayForms) {
  const std::vector<RecordReader::Field> fields = {{"id"}, {"count"}, {"note", false}};
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"object, unknown key ignored", R"({"count":2,"id":"x","other":true})", std::nullopt},
      {"object with optional", R"({"id":"x","count":2,"note":"n"})", std::nullopt},
      {"array", R"(["x",2])", std::nullopt},
      {"array with optional", R"(["x",2,"n"])", std::nullopt},
      {"missing required", R"({"id":"x"})", "missing field `count`"},
      {"short array", R"(["x"])", "invalid length 1, expected struct Item with 3 elements"},
      {"long array", R"(["x",2,"n",4])", "invalid length 4, expected fewer elements in array"},
      {"wrong type", R"("x")", "invalid type: string \"x\", expected struct Item"},
  };
  for (const auto& c : cases) {
    // Kept in a variable because the reader holds pointers into the parsed value, so `j` must
    // outlive every read from `r`.
    Json j = *parse_strict_json(c.text);
    auto r = RecordReader::open(j, "struct Item", fields);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(r->read("id", json_string).value(), "x") << c.name;
    EXPECT_EQ(r->read("count", json_u32).value(), 2u) << c.name;
    auto note = r->read_optional("note", json_string);
    ASSERT_TRUE(note.has_value());
    // The note must be there exactly when the text holds "n" with both quotes; the key "note"
    // alone does not match that search.
    EXPECT_EQ(note->has_value(), std::string(c.text).find("\"n\"") != std::string::npos) << c.name;
  }
}

// Opening checks which fields are present and not what they hold, so count of -1 passes open() and
// is refused only when read. For the null note, read_optional succeeds and returns an empty
// optional, which is different from a refusal.
TEST(RecordReader, NullOptionalIsAbsentAndBadValueIsRefused) {
  Json j = *parse_strict_json(R"({"id":"x","count":-1,"note":null})");
  auto r = RecordReader::open(j, "struct Item", {{"id"}, {"count"}, {"note", false}});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has("note"));
  EXPECT_FALSE(r->read_optional("note", json_string)->has_value());
  EXPECT_EQ(r->read("count", json_u32).error(), "invalid value: integer `-1`, expected u32");
}

// Stored records keep a repeated key twice; a reader refuses repeats of its
// own keys only.
TEST(RecordReader, RefusesRepeatsOfItsOwnKeysOnly) {
  // The top level keeps three members: x, id, x. The id given twice lies inside the second x, a
  // key this reader does not declare, so opening the outer object succeeds.
  auto kept = parse_json_keeping_repeats(R"({"x":1,"id":"a","x":{"id":1,"id":2}})");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->size(), 3u);
  auto r = RecordReader::open(*kept, "struct Item", {{"id"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r->read("id", json_string), "a");
  auto twice = parse_json_keeping_repeats(R"({"id":"a","id":"b"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(RecordReader::open(*twice, "struct Item", {{"id"}}).error(), "duplicate field `id`");
  EXPECT_EQ(parse_json_keeping_repeats("{").error(), parse_strict_json("{").error());
}

}  // namespace
}  // namespace chordova::base
