/*
 * Decides whether a request may go on, from views of its headers and path. The guard checks Host,
 * then Origin, then the token, then the body's length, and the first failure sets the status.
 * Around it stand the small parsers the rules and the server need: comma lists, percent-encoding,
 * queries and listen addresses. The guard holds just the token and port and changes neither, so
 * calls do not affect one another.
 */
#include "platform/host/request_guard.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace chordova::platform {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Answers -1 for anything that is not a hex digit, which percent_decode uses as its signal to
// leave the text alone.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, so the result does not depend on the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Calls `visit` with each trimmed entry of a comma-separated list until it
// answers true; answers whether one did.
template <typename Visit>
bool visit_list(std::string_view list, Visit visit) {
  while (!list.empty()) {
    std::size_t end = list.find(',');
    std::string_view entry = trim(list.substr(0, end));
    // Moves past the comma before visiting. Without a comma the rest becomes empty, which ends the
    // loop after this entry.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (visit(entry)) return true;
  }
  return false;
}

}  // namespace

RequestGuard::RequestGuard(std::string token, std::uint16_t port) : token_(std::move(token)), port_(port) {}

bool RequestGuard::host_allowed(std::optional<std::string_view> host) const {
  if (!host) return false;
  // Host names compare without case; a repeated Host header arrives joined
  // with a comma and matches neither.
  const std::string port = ":" + std::to_string(port_);
  // The port must be present and equal: with port 4000, "localhost:4000" passes, "localhost" and
  // "localhost:4001" do not.
  return *host == "127.0.0.1" + port || equal_ignoring_case(*host, "localhost" + port);
}

bool RequestGuard::origin_allowed(std::optional<std::string_view> origin) const {
  // Command-line clients send no Origin; browsers always do on calls and
  // WebSockets, and a page elsewhere cannot forge ours.
  if (!origin) return true;
  const std::string port = ":" + std::to_string(port_);
  return *origin == "http://127.0.0.1" + port || *origin == "http://localhost" + port;
}

bool RequestGuard::token_matches(std::string_view candidate) const {
  if (candidate.size() != token_.size()) return false;
  unsigned char difference = 0;
  // Gathers the differences of all bytes instead of stopping at the first, so the time taken does
  // not tell how much of a guess was right.
  for (std::size_t i = 0; i < token_.size(); ++i) difference |= candidate[i] ^ token_[i];
  return difference == 0;
}

bool RequestGuard::carries_token(const RequestFacts& request) const {
  if (request.authorization) {
    std::string_view value = trim(*request.authorization);
    // "Bearer " is 7 characters long, so a value must be longer to hold a token at all.
    if (value.size() > 7 && equal_ignoring_case(value.substr(0, 7), "Bearer ") && token_matches(trim(value.substr(7))))
      return true;
  }
  // Browsers cannot set headers on a WebSocket; the page offers the token as
  // a subprotocol instead.
  if (request.path == "/events" && request.websocket_protocols) {
    // Entries are tried one by one, so the token may stand anywhere in the list, before or after
    // the events protocol.
    return visit_list(*request.websocket_protocols, [this](std::string_view entry) {
      return entry.starts_with(kTokenProtocolPrefix) && token_matches(entry.substr(kTokenProtocolPrefix.size()));
    });
  }
  return false;
}

Admission RequestGuard::admit(const RequestFacts& request) const {
  if (!host_allowed(request.host)) return {403, "this server answers only 127.0.0.1"};
  if (!origin_allowed(request.origin)) return {403, "requests from other origins are refused"};
  // Worked out for every path, even those that need no token, because a successful admission
  // reports it to the caller.
  const bool token_shown = carries_token(request);
  if (needs_token(request.path) && !token_shown) return {401, "missing or wrong token"};
  // Bodies are counted as they arrive against the declared length; one sent
  // in chunks has none, whatever the method.
  if (request.chunked) return {411, "the request body needs a length"};
  // A body of exactly the limit passes; a request that declares no length passes here too.
  if (request.content_length && *request.content_length > kMaxBodyBytes)
    return {413, "the request body is too large"};
  return {0, {}, token_shown};
}

bool needs_token(std::string_view path) {
  // The slash keeps the match to whole path segments: "/ipc/x" needs the token, "/ipcx" does not.
  return path == "/ipc" || path.starts_with("/ipc/") || path == "/events" || path.starts_with("/events/") ||
         path == kUploadPath || path.starts_with(std::string(kUploadPath) + "/");
}

bool offers_protocol(std::string_view protocols, std::string_view protocol) {
  return visit_list(protocols, [protocol](std::string_view entry) { return entry == protocol; });
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "bad%4" the "%" is at index 3, 3 + 2 is not below
    // 5, so it is copied as it is.
    int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      decoded += static_cast<char>(high * 16 + low);
      // Skips the two digits. The decoded byte is not looked at again, so "%2541" becomes "%41",
      // not "A".
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    // The pair is split before decoding, so an encoded "&" or "=" stays part of its name or value.
    // The first matching key wins, and a key without "=" gives an empty text, not none.
    if (percent_decode(pair.substr(0, equals)) == key)
      return equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1));
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> ipc_command(std::string_view path) {
  constexpr std::string_view kPrefix = "/ipc/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  // The prefix is matched on the raw path and only the rest is decoded, so "/ipc/a%2Fb" gives
  // "a/b".
  return percent_decode(path.substr(kPrefix.size()));
}

std::optional<std::uint16_t> parse_listen_address(std::string_view text) {
  std::string_view port = text;
  if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    if (text.substr(0, colon) != "127.0.0.1") return std::nullopt;
    port = text.substr(colon + 1);
  }
  // Five digits at most keep the value at 99999 or less, well within unsigned.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Parsing must use up the whole text, or "8o" would count as port 8. Port 0 is accepted.
  if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string new_token() {
  std::array<unsigned char, 32> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is already filled.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the token");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // High half first: the byte 0xAF becomes "af", so 32 bytes make 64 characters.
  for (unsigned char b : bytes) (token += kHex[b >> 4]) += kHex[b & 15];
  return token;
}

}  // namespace chordova::platform
