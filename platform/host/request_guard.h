// The headless host's admission rules, kept apart from the server so they can
// be tested as a table: only the loopback Host and Origin let a request
// through, commands and the events socket also need the run's token (a bearer
// header, or for the socket a subprotocol entry), and request bodies need a
// length within the limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chordova::platform {

inline constexpr std::uint64_t kMaxBodyBytes = 64ull * 1024 * 1024;

// The page opens /events offering both subprotocols; the host answers the
// first, so the token is never sent back.
inline constexpr std::string_view kEventsProtocol = "chordova-events";
inline constexpr std::string_view kTokenProtocolPrefix = "chordova-token.";

struct RequestFacts {
  std::string_view method;
  std::string_view path;  // as sent, before "?"
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> websocket_protocols;  // every Sec-WebSocket-Protocol, joined by commas
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
};

struct Admission {
  int status = 0;       // 0: let through; else the refusal's status
  std::string message;  // the refusal's text
  bool token_shown = false;  // the request carried the run's token
};

class RequestGuard {
 public:
  RequestGuard(std::string token, std::uint16_t port);

  Admission admit(const RequestFacts& request) const;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  bool host_allowed(std::optional<std::string_view> host) const;
  bool origin_allowed(std::optional<std::string_view> origin) const;
  bool token_matches(std::string_view candidate) const;
  bool carries_token(const RequestFacts& request) const;

  std::string token_;
  std::uint16_t port_;
};

// Where the page sends a file's bytes (POST, raw body; the query names it).
inline constexpr std::string_view kUploadPath = "/upload";

// Commands, uploads and the events socket need the token; the interface's files do not.
bool needs_token(std::string_view path);

// Whether a Sec-WebSocket-Protocol list offers `protocol`.
bool offers_protocol(std::string_view protocols, std::string_view protocol);

// The command named by "/ipc/<name>": everything after the prefix,
// percent-decoded (a "%" without two hex digits stays as it is); none for
// other paths.
std::optional<std::string> ipc_command(std::string_view path);

// `text` with each "%" and two hex digits turned into that byte (a "%"
// without them stays as it is).
std::string percent_decode(std::string_view text);

// The percent-decoded value of `key` in a query ("a=1&b=2", without "?");
// none when the key is absent. "+" stays "+": the page encodes spaces as %20.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// "127.0.0.1:PORT" (or just "PORT") → the port; none for anything that is
// not loopback IPv4 or not a port.
std::optional<std::uint16_t> parse_listen_address(std::string_view text);

// 32 random bytes as hex.
std::string new_token();

}  // namespace chordova::platform
