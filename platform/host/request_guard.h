// The headless host's admission rules, kept apart from libsoup so they can be
// tested as a table: only the loopback Host and Origin, the run's token (a
// cookie for browsers, a bearer header for command-line clients) and a body
// limit let a request through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chordova::platform {

inline constexpr std::uint64_t kMaxBodyBytes = 64ull * 1024 * 1024;

struct RequestFacts {
  std::string_view method;
  std::string_view path;
  std::string_view query;  // without "?"
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> cookie;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
};

struct Admission {
  int status = 0;        // 0: let through; else the refusal's status
  std::string message;   // the refusal's text
  bool set_cookie = false;  // a page load that brought the token in its query
};

class RequestGuard {
 public:
  RequestGuard(std::string token, std::uint16_t port);

  Admission admit(const RequestFacts& request) const;

  // The cookie's name carries the port, so two runs in one browser keep
  // their own tokens.
  std::string cookie_name() const;
  // "name=token; HttpOnly; SameSite=Strict; Path=/"
  std::string set_cookie_header() const;
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  bool host_allowed(std::optional<std::string_view> host) const;
  bool origin_allowed(std::optional<std::string_view> origin) const;
  bool token_matches(std::string_view candidate) const;

  std::string token_;
  std::uint16_t port_;
};

// The value of cookie `name` in a Cookie header (the first, when it repeats).
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// The value of parameter `name` in a query string, percent-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// The query without parameter `name` (for the address after a token load).
std::string query_without(std::string_view query, std::string_view name);

// Where a page load that brought the token is sent on: the same path and
// query without the token, always on this server ("//host" and "/\host"
// would leave it).
std::string address_after_token(std::string_view path, std::string_view query);

// The command named by "/ipc/<name>", percent-decoded; none for other paths
// or names with characters no command has.
std::optional<std::string> ipc_command(std::string_view path);

// "127.0.0.1:PORT" (or just "PORT") → the port; none for anything that is
// not loopback IPv4 or not a port.
std::optional<std::uint16_t> parse_listen_address(std::string_view text);

// 32 random bytes as hex.
std::string new_token();

}  // namespace chordova::platform
