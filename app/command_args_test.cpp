/*
 * Checks argument decoding at three levels: the readers of single values with their ranges, whole
 * requests through decode_args, and the parsed document with its record of repeated keys. The
 * helper decode_error turns a thrown ArgError into its text and a pass into an empty string, so
 * one table can hold both accepted and refused bodies. Some checks compare the whole text, others
 * only its start, leaving the underlying reason open.
 */
#include "app/command_args.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace chordova::app {
namespace {

using K = ParamKind;

platform::IpcRequest json_request(std::string body) {
  platform::IpcRequest r;
  // decode_args gets the command name as its own argument and reads only body and bytes_payload
  // from the request, so this field does not affect the error texts.
  r.command = "some_command";
  r.body = std::move(body);
  return r;
}

// The error text decoding gives, or "" when it passes.
std::string decode_error(const std::vector<Param>& params, const std::string& body, bool bytes = false) {
  platform::IpcRequest r = json_request(body);
  r.bytes_payload = bytes;
  // Only ArgError is caught. An exception of another type leaves the helper and fails the test, so
  // the type of the error is checked as well.
  try {
    decode_args("some_command", params, r);
    return "";
  } catch (const ArgError& e) {
    return e.what();
  }
}

// Key and command differ in each call, so arguments passed in the wrong order would show in the
// text.
TEST(ArgumentTexts, AreTheDispatchersThreeForms) {
  EXPECT_EQ(missing_key_text("library_set_tab_favorite", "favorite"),
            "command library_set_tab_favorite missing required key favorite");
  EXPECT_EQ(invalid_args_text("bpm", "library_set_exercise_current_bpm", "why"),
            "invalid args `bpm` for command `library_set_exercise_current_bpm`: why");
  EXPECT_EQ(bytes_payload_text("engine_seek", "tick"),
            "command engine_seek expected a value for key tick but the IPC call used a bytes payload");
}

TEST(NumberReaders, KeepTheirRanges) {
  struct Case {
    const char* json;
    bool u8, u32, u64, i64;
  };
  // The rows sit on both sides of the limits: 255 and 256 for u8, 4294967295 and 4294967296 for
  // u32. 18446744073709551615 is 2^64-1, the largest u64 and too large for i64;
  // -9223372036854775808 is -2^63, the smallest i64. 2.0 and 1e2 are whole numbers in value, but
  // their notation makes them floats in the parsed tree, and the integer readers refuse those.
  const Case cases[] = {
      {"0", true, true, true, true},
      {"255", true, true, true, true},
      {"256", false, true, true, true},
      {"4294967295", false, true, true, true},
      {"4294967296", false, false, true, true},
      {"18446744073709551615", false, false, true, false},
      {"-1", false, false, false, true},
      {"-9223372036854775808", false, false, false, true},
      {"1.5", false, false, false, false},
      {"2.0", false, false, false, false},
      {"1e2", false, false, false, false},
      {"\"5\"", false, false, false, false},
      {"true", false, false, false, false},
      {"null", false, false, false, false},
  };
  for (const Case& c : cases) {
    Json v = Json::parse(c.json);
    EXPECT_EQ(read_u8(v).has_value(), c.u8) << c.json;
    EXPECT_EQ(read_u32(v).has_value(), c.u32) << c.json;
    EXPECT_EQ(read_u64(v).has_value(), c.u64) << c.json;
    EXPECT_EQ(read_i64(v).has_value(), c.i64) << c.json;
  }
  // The table covers acceptance only; these two check that the value itself comes through, at the
  // u32 limit and below zero.
  EXPECT_EQ(read_u32(Json::parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(read_i64(Json::parse("-5")).value(), -5);
}

TEST(NumberReaders, FloatsTakeAnyNumberToTheNearestFloat) {
  EXPECT_EQ(read_f32(Json::parse("3")).value(), 3.0f);
  EXPECT_EQ(read_f32(Json::parse("0.1")).value(), 0.1f);
  EXPECT_EQ(read_f32(Json::parse("-7")).value(), -7.0f);
  // 2^64-1 has no exact float. The nearest is 2^64, and the literal on the right is rounded in the
  // same way.
  EXPECT_EQ(read_f32(Json::parse("18446744073709551615")).value(), 18446744073709551615.0f);
  // A number beyond the float range is not an error: it reads as infinity and keeps its sign.
  EXPECT_EQ(read_f32(Json::parse("1e300")).value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_f32(Json::parse("-1e300")).value(), -std::numeric_limits<float>::infinity());
  // Slightly above the largest float, whose value is about 3.40282347e38, but close enough to
  // round down to it instead of becoming infinity.
  EXPECT_EQ(read_f32(Json::parse("3.4028235e38")).value(), std::numeric_limits<float>::max());
  EXPECT_FALSE(read_f32(Json::parse("\"1\"")).has_value());
  EXPECT_EQ(read_f64(Json::parse("0.1")).value(), 0.1);
  EXPECT_FALSE(read_f64(Json::parse("null")).has_value());
}

TEST(Decoding, FirstFailureInParameterOrderWins) {
  const std::vector<Param> params = {{"id", K::Text, {}}, {"bpm", K::U32, {}}, {"favorite", K::Bool, {}}};
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // When a row has two faults, the earlier parameter must be the one reported: {"bpm":"x"} lacks
  // id and has a bad bpm, and the expected text names id.
  const Case cases[] = {
      {"all good", R"({"id":"a","bpm":120,"favorite":true})", ""},
      {"unknown keys are passed by", R"({"id":"a","bpm":1,"favorite":false,"other":[1]})", ""},
      {"first missing", R"({"bpm":"x"})", "command some_command missing required key id"},
      {"second wrong before third missing", R"({"id":"a","bpm":-5})",
       "invalid args `bpm` for command `some_command`: "},
      {"third missing", R"({"id":"a","bpm":5})", "command some_command missing required key favorite"},
      {"null for a required key is a wrong value", R"({"id":null,"bpm":5,"favorite":true})",
       "invalid args `id` for command `some_command`: invalid type: null, expected a string"},
      {"not an object reads as no keys", "[1,2]", "command some_command missing required key id"},
      {"empty body reads as no keys", "", "command some_command missing required key id"},
  };
  for (const Case& c : cases) {
    std::string got = decode_error(params, c.body);
    // An expected text that ends in a space is a prefix, because the number reader's own reason
    // follows it. Other texts must match in full, the empty one meaning success. empty() is tested
    // first since back() on an empty string is undefined.
    if (c.error.empty() || c.error.back() != ' ')
      EXPECT_EQ(got, c.error) << c.name;
    else
      EXPECT_TRUE(got.starts_with(c.error)) << c.name << ": " << got;
  }
}

// An optional kind forgives null and absence but not a wrong value: 3 for a text and "band" for a
// choice are still refused.
TEST(Decoding, OptionalArgumentsTakeNullAndAbsence) {
  const std::vector<Param> params = {{"folderId", K::OptText, {}}, {"owner", K::OptChoice, {"tab", "reference"}}};
  EXPECT_EQ(decode_error(params, "{}"), "");
  EXPECT_EQ(decode_error(params, R"({"folderId":null,"owner":null})"), "");
  EXPECT_EQ(decode_error(params, R"({"folderId":"f","owner":"tab"})"), "");
  EXPECT_EQ(decode_error(params, R"({"owner":"band"})"),
            "invalid args `owner` for command `some_command`: unknown variant `band`, expected one of `tab`, `reference`");
  EXPECT_NE(decode_error(params, R"({"folderId":3})"), "");
}

TEST(Decoding, KindsRefuseOtherShapes) {
  struct Case {
    ParamKind kind;
    const char* good;
    const char* bad;
  };
  // The bad values include near misses: 300 and 256 do not fit a byte, 0.5 is no integer, 1 is not
  // taken for true, and ["gp3",5] fails at its second element although the outer shape is right.
  const Case cases[] = {
      {K::Bool, "true", "1"},
      {K::U8, "200", "300"},
      {K::U64, "0", "-1"},
      {K::I64, "-3", "0.5"},
      {K::F32, "0.5", "\"0.5\""},
      {K::F64, "-2", "[]"},
      {K::TextList, "[\"gp3\",\"gp5\"]", "[\"gp3\",5]"},
      {K::U8List, "[0,3,63,200]", "[256]"},
      {K::List, "[{}]", "{}"},
      {K::Object, "{\"a\":1}", "[1]"},
      {K::OptObject, "{}", "[]"},
  };
  for (const Case& c : cases) {
    // Each row is decoded alone under the key v, so a failure can only come from that one value.
    std::vector<Param> params = {{"v", c.kind, {}}};
    EXPECT_EQ(decode_error(params, std::string("{\"v\":") + c.good + "}"), "") << c.good;
    EXPECT_TRUE(decode_error(params, std::string("{\"v\":") + c.bad + "}").starts_with("invalid args `v`"))
        << c.bad;
  }
}

TEST(Decoding, ValuesReadByTheHandlerPassAnyShape) {
  // Records, enums with a map form and untagged choices name their own
  // refusals, so only presence is checked here.
  const std::vector<Param> required = {{"v", K::Value, {}}};
  const std::vector<Param> optional = {{"v", K::OptValue, {}}};
  for (const char* v : {"\"x\"", "5", "[1,2]", "{\"eighth\":null}", "null"}) {
    EXPECT_EQ(decode_error(required, std::string("{\"v\":") + v + "}"), "") << v;
    EXPECT_EQ(decode_error(optional, std::string("{\"v\":") + v + "}"), "") << v;
  }
  // The loop has shown that a required value may be null; its key still cannot be left out.
  EXPECT_EQ(decode_error(required, "{}"), "command some_command missing required key v");
  EXPECT_EQ(decode_error(optional, "{}"), "");
}

TEST(Decoding, BytesAndBrokenJsonNameTheFirstKey) {
  const std::vector<Param> params = {{"tick", K::U64, {}}};
  // The bytes flag is looked at before the body, so these two bytes never reach the JSON parser.
  EXPECT_EQ(decode_error(params, "\x01\x02", true),
            "command some_command expected a value for key tick but the IPC call used a bytes payload");
  EXPECT_TRUE(decode_error(params, "{\"tick\":").starts_with("invalid args `tick` for command `some_command`: "));
  // The value of tick is fine here. The stray x makes the whole text unreadable, and the first
  // declared key is named for it.
  EXPECT_TRUE(decode_error(params, "{\"tick\":1} x").starts_with("invalid args `tick`"));
  // Without named arguments nothing is read, so neither matters.
  EXPECT_EQ(decode_error({}, "\x01\x02", true), "");
  EXPECT_EQ(decode_error({}, "{not json"), "");
}

TEST(Decoding, DeepNestingIsRefusedNotRecursedInto) {
  // A parser that recursed once per bracket could run out of stack at 100000 levels, so this must
  // end in an ordinary error. The arrays are also never closed; the test does not ask which of the
  // two reasons is given.
  std::string deep(100000, '[');
  EXPECT_TRUE(decode_error({{"v", K::List, {}}}, "{\"v\":" + deep).starts_with("invalid args `v`"));
}

TEST(Decoding, GettersGiveTheCheckedValues) {
  const std::vector<Param> params = {
      {"gain", K::F32, {}}, {"channels", K::U8List, {}}, {"ids", K::OptTextList, {}}, {"when", K::I64, {}}};
  Args args = decode_args("some_command", params, json_request(R"({"gain":3,"channels":[0,3,63],"when":-4})"));
  EXPECT_EQ(args.f32("gain"), 3.0f);
  EXPECT_EQ(args.u8_list("channels"), (std::vector<std::uint8_t>{0, 3, 63}));
  // ids is not in the body: decoding accepts that for an optional list, and the getter gives an
  // empty one.
  EXPECT_TRUE(args.text_list("ids").empty());
  EXPECT_EQ(args.i64("when"), -4);
  EXPECT_FALSE(args.has("ids"));
  // gain passed its check as an F32, but text() applies its own check, and the number 3 is not a
  // text.
  EXPECT_THROW(args.text("gain"), ArgError);
}

TEST(ArgsDocument, RepeatedKeysKeepTheLastValueAndAreNotedPerArgument) {
  // Keys repeat at several depths: a at the top, ppq inside piece, y inside piece.x, and k inside
  // practices.
  auto doc = parse_args_document(R"({"a":1,"piece":{"ppq":1,"x":{"y":1,"y":2},"ppq":2},"a":3,"practices":{"k":1,"k":2}})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->root["a"], 3);
  EXPECT_EQ(doc->root["piece"]["ppq"], 2);
  EXPECT_EQ(doc->root["practices"]["k"], 2);
  // The second y comes earlier in the text than the second ppq, so y is the one noted for piece
  // although it lies deeper.
  EXPECT_EQ(doc->repeated.at("piece"), "y");
  EXPECT_EQ(doc->repeated.at("practices"), "k");
  // a is repeated in the arguments object itself and not inside an argument's value, so nothing is
  // noted for it.
  EXPECT_FALSE(doc->repeated.contains("a"));
  // Key order is kept.
  EXPECT_EQ(doc->root.begin().key(), "a");
}

TEST(ArgsDocument, RepeatsInLargeObjectsAreFoundToo) {
  std::string inner;
  // Writes k0 to k39, each holding its own number. The comma after the last one leaves room for
  // the second k3.
  for (int i = 0; i < 40; ++i) inner += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto doc = parse_args_document("{\"big\":{" + inner + "\"k3\":99}}");
  ASSERT_TRUE(doc.has_value());
  // The repeat adds no member: 40 keys remain, and 99 has taken the place of 3.
  EXPECT_EQ(doc->root["big"].size(), 40u);
  EXPECT_EQ(doc->root["big"]["k3"], 99);
  EXPECT_EQ(std::next(doc->root["big"].begin(), 3).key(), "k3");  // keeps its first place
  EXPECT_EQ(doc->repeated.at("big"), "k3");
}

TEST(ArgsDocument, RefusesInvalidText) {
  // In order: a byte that cannot occur in UTF-8, a trailing comma, single quotes, a literal cut
  // short, and a second value after the first.
  for (const char* text : {"{\"a\":\"\xff\"}", "{\"a\":1,}", "{'a':1}", "nul", "{\"a\":1}{}"}) {
    EXPECT_FALSE(parse_args_document(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace chordova::app
