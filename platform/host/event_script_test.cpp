/*
 * Checks the delivery script from the page's side: it cuts the arguments out of the call, parses
 * them as JSON and compares them with the event that went in. A second test expects none for
 * payloads that are not JSON.
 */
#include "platform/host/event_script.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace chordova::platform {
namespace {

TEST(EventScript, CarriesNameAndPayloadAsStringLiterals) {
  const std::string prefix = "window.__chordovaEvent&&window.__chordovaEvent(";
  struct Case {
    std::string event, payload, parsed_payload;
  } cases[] = {
      {"audio-output", R"({"inUse":"pulse:a"})", R"({"inUse":"pulse:a"})"},
      {"library-changed", "", "null"},
      {"files-opened", R"(["/home/x/\"quoted\"\\path\n.gp5", "\u2028"])",
       R"(["/home/x/\"quoted\"\\path\n.gp5", "\u2028"])"},
      {"x\");alert(1);(\"", "1", "1"},
  };
  for (const Case& c : cases) {
    auto script = event_script(c.event, c.payload);
    ASSERT_TRUE(script) << c.payload;
    ASSERT_TRUE(script->starts_with(prefix)) << *script;
    ASSERT_TRUE(script->ends_with(")")) << *script;
    // The two arguments are exactly two JSON strings: the name and the payload text.
    const std::string inside = script->substr(prefix.size(), script->size() - prefix.size() - 1);
    // The brackets turn the argument list into a JSON array, so the parse fails if a quote in the
    // event name ended its literal early.
    auto arguments = nlohmann::json::parse("[" + inside + "]");
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].get<std::string>(), c.event);
    // The payload is parsed a second time because it travels as a string; an empty one arrives as
    // the text null.
    EXPECT_EQ(nlohmann::json::parse(arguments[1].get<std::string>()), nlohmann::json::parse(c.parsed_payload));
    EXPECT_EQ(script->find('\n'), std::string::npos);
  }
}

TEST(EventScript, RefusesPayloadsThatAreNotJson) {
  for (const char* payload : {"{", "alert(1)", "[1,]", "{\"a\":1} x"})
    EXPECT_FALSE(event_script("e", payload)) << payload;
}

}  // namespace
}  // namespace chordova::platform
