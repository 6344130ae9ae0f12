#include "platform/host/request_guard.h"

#include <gtest/gtest.h>

namespace chordova::platform {
namespace {

const std::string kToken(64, 'a');

RequestFacts facts(std::string_view method, std::string_view path) {
  RequestFacts f;
  f.method = method;
  f.path = path;
  f.host = "127.0.0.1:4000";
  return f;
}

TEST(RequestGuard, Admission) {
  RequestGuard guard(kToken, 4000);
  const std::string bearer = "Bearer " + kToken;
  const std::string cookie = "other=1; chordova_token_4000=" + kToken;
  const std::string query = "x=1&token=" + kToken;
  // RequestFacts holds views: every text it sees lives here.
  const std::string wrong_bearer = "Bearer " + std::string(64, 'b');
  const std::string short_bearer = "Bearer " + kToken.substr(1);
  const std::string other_port_cookie = "chordova_token_4001=" + kToken;
  const std::string wrong_query = "token=" + std::string(64, 'b');
  const std::string lower_bearer = "bearer " + kToken;
  const std::string tossed_cookie = "chordova_token_4000=junk; chordova_token_4000=" + kToken;
  struct Case {
    const char* name;
    RequestFacts request;
    int status;
    bool set_cookie = false;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change, int status, bool set_cookie = false) {
    RequestFacts f = facts("POST", "/ipc/platform");
    change(f);
    cases.push_back({name, f, status, set_cookie});
  };
  add("bearer", [&](RequestFacts& f) { f.authorization = bearer; }, 0);
  add("cookie", [&](RequestFacts& f) { f.cookie = cookie; }, 0);
  add("localhost host", [&](RequestFacts& f) { f.cookie = cookie; f.host = "localhost:4000"; }, 0);
  add("own origin", [&](RequestFacts& f) { f.cookie = cookie; f.origin = "http://127.0.0.1:4000"; }, 0);
  add("bearer scheme in lower case", [&](RequestFacts& f) { f.authorization = lower_bearer; }, 0);
  add("host name in upper case", [&](RequestFacts& f) { f.cookie = cookie; f.host = "LOCALHOST:4000"; }, 0);
  add("own cookie after a tossed one", [&](RequestFacts& f) { f.cookie = tossed_cookie; }, 0);
  add("no token", [](RequestFacts&) {}, 401);
  add("wrong bearer", [&](RequestFacts& f) { f.authorization = wrong_bearer; }, 401);
  add("token cut short", [&](RequestFacts& f) { f.authorization = short_bearer; }, 401);
  add("cookie of another port", [&](RequestFacts& f) { f.cookie = other_port_cookie; }, 401);
  add("query token on a call", [&](RequestFacts& f) { f.query = query; }, 401);
  add("foreign host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "evil.example:4000"; }, 403);
  add("other port in host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "127.0.0.1:4001"; }, 403);
  add("no host", [&](RequestFacts& f) { f.authorization = bearer; f.host.reset(); }, 403);
  add("repeated host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "evil.example:4000, 127.0.0.1:4000"; },
      403);
  add("ipv6 loopback host", [&](RequestFacts& f) { f.authorization = bearer; f.host = "[::1]:4000"; }, 403);
  add("repeated origin", [&](RequestFacts& f) {
        f.authorization = bearer;
        f.origin = "http://evil.example, http://127.0.0.1:4000";
      }, 403);
  add("origin on another port", [&](RequestFacts& f) { f.cookie = cookie; f.origin = "http://127.0.0.1:4001"; }, 403);
  add("foreign origin", [&](RequestFacts& f) { f.authorization = bearer; f.origin = "http://evil.example"; }, 403);
  add("null origin", [&](RequestFacts& f) { f.cookie = cookie; f.origin = "null"; }, 403);
  add("https origin", [&](RequestFacts& f) { f.cookie = cookie; f.origin = "https://127.0.0.1:4000"; }, 403);
  add("host before token", [&](RequestFacts& f) { f.host = "evil.example"; }, 403);
  add("oversized", [&](RequestFacts& f) { f.authorization = bearer; f.content_length = kMaxBodyBytes + 1; }, 413);
  add("at the limit", [&](RequestFacts& f) { f.authorization = bearer; f.content_length = kMaxBodyBytes; }, 0);
  add("oversized without token", [&](RequestFacts& f) { f.content_length = kMaxBodyBytes + 1; }, 401);
  add("chunked", [&](RequestFacts& f) { f.authorization = bearer; f.chunked = true; }, 411);

  RequestFacts page = facts("GET", "/");
  page.query = query;
  cases.push_back({"page load with token", page, 0, true});
  page.cookie = cookie;
  cases.push_back({"page load with token and cookie", page, 0, true});
  page.cookie.reset();
  page.query = wrong_query;
  cases.push_back({"page load with wrong token", page, 401});
  RequestFacts socket = facts("GET", "/events");
  socket.query = query;
  cases.push_back({"socket with query token", socket, 401});
  socket.query = "";
  socket.cookie = cookie;
  socket.origin = "http://localhost:4000";
  cases.push_back({"socket with cookie", socket, 0});
  socket.origin = "http://evil.example";
  cases.push_back({"socket from another origin", socket, 403});

  for (const Case& c : cases) {
    Admission admission = guard.admit(c.request);
    EXPECT_EQ(admission.status, c.status) << c.name;
    EXPECT_EQ(admission.set_cookie, c.set_cookie) << c.name;
  }
}

TEST(RequestGuard, CookieIsHttpOnlyStrictAndPortBound) {
  RequestGuard guard(kToken, 4000);
  EXPECT_EQ(guard.set_cookie_header(), "chordova_token_4000=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST(RequestGuard, ParsingHelpers) {
  EXPECT_EQ(cookie_value(" a=1 ;b=\"two\"; c", "b"), "two");
  EXPECT_EQ(cookie_value("ab=1", "a"), std::nullopt);
  EXPECT_EQ(query_value("a=1&token=x%2By&b", "token"), "x+y");
  EXPECT_EQ(query_value("tokens=1", "token"), std::nullopt);
  EXPECT_EQ(query_value("token=%zz", "token"), std::nullopt);
  EXPECT_EQ(query_without("a=1&token=x&b=2", "token"), "a=1&b=2");
  EXPECT_EQ(query_without("token=x", "token"), "");
  EXPECT_EQ(address_after_token("/", "token=x"), "/");
  EXPECT_EQ(address_after_token("/library", "a=1&token=x"), "/library?a=1");
  // A path that reads as another host stays on this one.
  EXPECT_EQ(address_after_token("//evil.example/x", "token=x"), "/evil.example/x");
  EXPECT_EQ(address_after_token("/\\evil.example", "token=x"), "/evil.example");
  EXPECT_EQ(new_token().size(), 64u);
  EXPECT_NE(new_token(), new_token());
}

TEST(RequestGuard, IpcCommandNames) {
  struct Case {
    const char* path;
    std::optional<std::string> command;
  } cases[] = {
      {"/ipc/platform", "platform"},
      {"/ipc/plugin%3Alog%7Clog", "plugin:log|log"},
      {"/ipc/", std::nullopt},
      {"/ipc/a/b", std::nullopt},
      {"/ipc/a%2Fb", std::nullopt},
      {"/ipc/bad%", std::nullopt},
      {"/ipc/a%20b", std::nullopt},
      {"/assets/x.js", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ipc_command(c.path), c.command) << c.path;
}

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
