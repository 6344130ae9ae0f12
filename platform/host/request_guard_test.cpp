/*
 * Tables of requests and texts run through the guard and its parsers. The admission test starts
 * each case from a plain request that passes the host check, changes what the case is about, and
 * compares the status and whether the token was reported. Helper lambdas fix the method and path
 * for groups of cases. The other tests call the free functions directly and need no guard.
 */
#include "platform/host/request_guard.h"

#include <gtest/gtest.h>

namespace chordova::platform {
namespace {

// As long as a token from new_token, so the cases use realistic lengths.
const std::string kToken(64, 'a');

// The host matches port 4000, which the guard below is built with. The other fields stay unset, so
// each case adds its own token, origin or length.
RequestFacts facts(std::string_view method, std::string_view path) {
  RequestFacts f;
  f.method = method;
  f.path = path;
  f.host = "127.0.0.1:4000";
  return f;
}

TEST(RequestGuard, Admission) {
  RequestGuard guard(kToken, 4000);
  // RequestFacts holds views: every text it sees lives here.
  const std::string bearer = "Bearer " + kToken;
  // Same length as the real token, so the bytes themselves are compared; the short one below fails
  // on its length alone.
  const std::string wrong_bearer = "Bearer " + std::string(64, 'b');
  const std::string short_bearer = "Bearer " + kToken.substr(1);
  const std::string lower_bearer = "bearer " + kToken;
  // The token entry comes second and after a space, so this also covers walking the list and
  // trimming.
  const std::string protocols = "chordova-events, chordova-token." + kToken;
  const std::string wrong_protocols = "chordova-events, chordova-token." + std::string(64, 'b');
  struct Case {
    const char* name;
    RequestFacts request;
    int status;
    // Stays false for refusals, even when a good token was sent: admit sets it just on the answer
    // that lets a request through.
    bool token_shown = false;
  };
  std::vector<Case> cases;
  // `change` is a generic parameter because each case passes a different lambda type. It edits the
  // request after the defaults are in place, so it can also replace the host or path.
  auto add = [&](const char* name, std::string_view method, std::string_view path, auto change, int status,
                 bool shown = false) {
    RequestFacts f = facts(method, path);
    change(f);
    cases.push_back({name, f, status, shown});
  };
  // Calls go to a path that needs the token, so a case expecting 0 must supply one.
  auto call = [&](const char* name, auto change, int status, bool shown = false) {
    add(name, "POST", "/ipc/platform", change, status, shown);
  };
  call("bearer", [&](RequestFacts& f) { f.authorization = bearer; }, 0, true);
  call("localhost host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "localhost:4000"; }, 0, true);
  call("own origin", [&](RequestFacts& f) { f.authorization = bearer; f.origin = "http://127.0.0.1:4000"; }, 0, true);
  call("bearer scheme in lower case", [&](RequestFacts& f) { f.authorization = lower_bearer; }, 0, true);
  call("host name in upper case", [&](RequestFacts& f) { f.authorization = bearer; f.host = "LOCALHOST:4000"; }, 0,
       true);
  call("no token", [](RequestFacts&) {}, 401);
  call("wrong bearer", [&](RequestFacts& f) { f.authorization = wrong_bearer; }, 401);
  call("token cut short", [&](RequestFacts& f) { f.authorization = short_bearer; }, 401);
  // The subprotocol list counts on /events alone; the same list that opens the socket is refused
  // here.
  call("subprotocol token on a call", [&](RequestFacts& f) { f.websocket_protocols = protocols; }, 401);
  call("foreign host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "evil.example:4000"; }, 403);
  call("other port in host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "127.0.0.1:4001"; }, 403);
  call("no host", [&](RequestFacts& f) { f.authorization = bearer; f.host.reset(); }, 403);
  // The joined value ends in a good host, so a check of the ending alone would let it through; the
  // whole value has to match.
  call("repeated host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "evil.example:4000, 127.0.0.1:4000"; },
       403);
  call("ipv6 loopback host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "[::1]:4000"; }, 403);
  call("repeated origin", [&](RequestFacts& f) {
        f.authorization = bearer;
        f.origin = "http://evil.example, http://127.0.0.1:4000";
      }, 403);
  call("origin on another port", [&](RequestFacts& f) { f.authorization = bearer; f.origin = "http://127.0.0.1:4001"; },
       403);
  call("foreign origin", [&](RequestFacts& f) { f.authorization = bearer; f.origin = "http://evil.example"; }, 403);
  // Browsers send the text "null" for pages with an opaque origin. It is a present header with a
  // foreign value, unlike no Origin at all, which passes.
  call("null origin", [&](RequestFacts& f) { f.authorization = bearer; f.origin = "null"; }, 403);
  call("https origin", [&](RequestFacts& f) { f.authorization = bearer; f.origin = "https://127.0.0.1:4000"; }, 403);
  // No token is sent either, so 403 rather than 401 shows that the host is checked first.
  call("host before token", [&](RequestFacts& f) { f.host = "evil.example"; }, 403);
  // One byte over the limit is refused, and the next case shows that the limit itself is allowed.
  call("oversized", [&](RequestFacts& f) { f.authorization = bearer; f.content_length = kMaxBodyBytes + 1; }, 413);
  call("at the limit", [&](RequestFacts& f) { f.authorization = bearer; f.content_length = kMaxBodyBytes; }, 0, true);
  // The token is checked before the size, so the answer is 401, not 413.
  call("oversized without token", [&](RequestFacts& f) { f.content_length = kMaxBodyBytes + 1; }, 401);
  call("chunked", [&](RequestFacts& f) { f.authorization = bearer; f.chunked = true; }, 411);
  // The path without its slash is covered as well, although ipc_command finds no command in it.
  call("bare /ipc", [](RequestFacts& f) { f.path = "/ipc"; }, 401);

  // Files from the page are admitted as commands are.
  auto upload = [&](const char* name, auto change, int status, bool shown = false) {
    add(name, "POST", "/upload", change, status, shown);
  };
  upload("upload with bearer", [&](RequestFacts& f) { f.authorization = bearer; f.content_length = 10; }, 0, true);
  upload("upload without token", [](RequestFacts& f) { f.content_length = 10; }, 401);
  upload("upload from another origin", [&](RequestFacts& f) { f.authorization = bearer; f.origin = "http://evil.example"; },
         403);
  upload("upload over the limit", [&](RequestFacts& f) { f.authorization = bearer; f.content_length = kMaxBodyBytes + 1; },
         413);
  // Paths below the upload path are covered too, not just the path itself.
  add("below /upload without token", "POST", "/upload/x", [](RequestFacts&) {}, 401);

  // The interface's files need no token; their bodies obey the same limits.
  add("page", "GET", "/", [](RequestFacts&) {}, 0);
  // Passes without a token, so the reported token flag stays false.
  add("asset", "GET", "/assets/index.js", [](RequestFacts& f) { f.origin = "http://127.0.0.1:4000"; }, 0);
  // Needing no token does not lift the host rule.
  add("page from a foreign host", "GET", "/", [](RequestFacts& f) { f.host = "evil.example:4000"; }, 403);
  add("chunked page request", "GET", "/", [](RequestFacts& f) { f.chunked = true; }, 411);
  add("oversized page request", "GET", "/", [](RequestFacts& f) { f.content_length = kMaxBodyBytes + 1; }, 413);

  add("socket with subprotocol token", "GET", "/events", [&](RequestFacts& f) {
        f.websocket_protocols = protocols;
        f.origin = "http://localhost:4000";
      }, 0, true);
  add("socket with bearer", "GET", "/events", [&](RequestFacts& f) { f.authorization = bearer; }, 0, true);
  add("socket without token", "GET", "/events", [](RequestFacts&) {}, 401);
  add("socket with wrong subprotocol token", "GET", "/events",
      [&](RequestFacts& f) { f.websocket_protocols = wrong_protocols; }, 401);
  // A good token does not make up for a foreign origin.
  add("socket from another origin", "GET", "/events", [&](RequestFacts& f) {
        f.websocket_protocols = protocols;
        f.origin = "http://evil.example";
      }, 403);

  for (const Case& c : cases) {
    Admission admission = guard.admit(c.request);
    // The case name is printed on a failure, since all cases share these two lines.
    EXPECT_EQ(admission.status, c.status) << c.name;
    EXPECT_EQ(admission.token_shown, c.token_shown) << c.name;
  }
}

TEST(RequestGuard, Helpers) {
  EXPECT_TRUE(offers_protocol("a, chordova-events", "chordova-events"));
  // Entries are compared whole, so a longer name that starts with the wanted one is not an offer.
  EXPECT_FALSE(offers_protocol("chordova-events-2", "chordova-events"));
  EXPECT_EQ(new_token().size(), 64u);
  // Two draws of 32 random bytes are equal with negligible chance.
  EXPECT_NE(new_token(), new_token());
}

// The name is passed on as decoded, without being checked: spaces, slashes and bytes above ASCII
// stay in it. "/ipc/" gives an empty name, while "/ipc" gives none.
TEST(RequestGuard, EveryNameAfterIpcGoesOnDecoded) {
  struct Case {
    const char* path;
    std::optional<std::string> command;
  } cases[] = {
      {"/ipc/platform", "platform"},
      {"/ipc/plugin%3Alog%7Clog", "plugin:log|log"},
      {"/ipc/platform%20", "platform "},
      {"/ipc/", ""},
      {"/ipc/a/b", "a/b"},
      {"/ipc/a%2Fb", "a/b"},
      {"/ipc/bad%", "bad%"},
      {"/ipc/bad%4", "bad%4"},
      {"/ipc/%zz", "%zz"},
      {"/ipc/caf%C3%A9", "caf\xc3\xa9"},
      {"/ipc", std::nullopt},
      {"/assets/x.js", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ipc_command(c.path), c.command) << c.path;
}

// "R%26B+1.gp5" shows both rules at once: the encoded "&" does not split the pair, and "+" is not
// turned into a space. A key is matched whole, so "names" does not answer for "name".
TEST(RequestGuard, QueryValuesArePercentDecoded) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"name=Song.gp5", "name", "Song.gp5"},
      {"name=Canon%20in%20D.gp5&batch=ab", "name", "Canon in D.gp5"},
      {"name=a&batch=ab", "batch", "ab"},
      {"name=R%26B+1.gp5", "name", "R&B+1.gp5"},
      {"name=..%2F..%2Fx", "name", "../../x"},
      {"folder&name=x", "folder", ""},
      {"name=", "name", ""},
      {"n%61me=x", "name", "x"},
      {"first=1&first=2", "first", "1"},
      {"names=x", "name", std::nullopt},
      {"", "name", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(query_value(c.query, c.key), c.value) << c.query << " " << c.key;
}

// 65536 has five digits and parses, so it is the range check that refuses it. "localhost:80" is
// refused here although the guard accepts localhost as a Host.
TEST(RequestGuard, ListenAddresses) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"127.0.0.1:0", 0},       {"127.0.0.1:8080", 8080}, {"8080", 8080},
      {"0.0.0.0:8080", std::nullopt}, {"localhost:80", std::nullopt}, {"[::1]:80", std::nullopt},
      {"127.0.0.1:65536", std::nullopt}, {"127.0.0.1:", std::nullopt}, {"127.0.0.1:8o", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_listen_address(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace chordova::platform
