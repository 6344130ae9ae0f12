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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Calls `visit` with the value of each cookie named `name`, in order, until
// it answers true; answers whether one did.
template <typename Visit>
bool visit_cookies(std::string_view header, std::string_view name, Visit visit) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    std::string_view pair = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || trim(pair.substr(0, equals)) != name) continue;
    std::string_view value = trim(pair.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (visit(value)) return true;
  }
  return false;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

RequestGuard::RequestGuard(std::string token, std::uint16_t port) : token_(std::move(token)), port_(port) {}

std::string RequestGuard::cookie_name() const { return "chordova_token_" + std::to_string(port_); }

std::string RequestGuard::set_cookie_header() const {
  return cookie_name() + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/";
}

bool RequestGuard::host_allowed(std::optional<std::string_view> host) const {
  if (!host) return false;
  // Host names compare without case; a repeated Host header arrives joined
  // with a comma and matches neither.
  const std::string port = ":" + std::to_string(port_);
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
  for (std::size_t i = 0; i < token_.size(); ++i) difference |= candidate[i] ^ token_[i];
  return difference == 0;
}

Admission RequestGuard::admit(const RequestFacts& request) const {
  if (!host_allowed(request.host)) return {403, "this server answers only 127.0.0.1", false};
  if (!origin_allowed(request.origin)) return {403, "requests from other origins are refused", false};

  bool authorised = false;
  if (request.authorization) {
    std::string_view value = trim(*request.authorization);
    if (value.size() > 7 && equal_ignoring_case(value.substr(0, 7), "Bearer "))
      authorised = token_matches(trim(value.substr(7)));
  }
  // Another server on this host may set a cookie of the same name; any
  // copy that holds the token counts.
  if (!authorised && request.cookie) {
    authorised = visit_cookies(*request.cookie, cookie_name(), [this](std::string_view value) {
      return token_matches(value);
    });
  }
  // A page load that brings the token is sent on without it even when the
  // cookie already holds it, so the token never stays in the address bar.
  bool set_cookie = false;
  if ((request.method == "GET" || request.method == "HEAD") && !request.path.starts_with("/ipc/") &&
      request.path != "/events") {
    if (auto value = query_value(request.query, "token"); value && token_matches(*value)) {
      authorised = true;
      set_cookie = true;
    }
  }
  if (!authorised) return {401, "missing or wrong token", false};

  if (request.content_length && *request.content_length > kMaxBodyBytes)
    return {413, "the request body is too large", false};
  if (request.chunked && !request.content_length && request.method == "POST")
    return {411, "the request body needs a length", false};
  return {0, {}, set_cookie};
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  std::optional<std::string_view> found;
  visit_cookies(header, name, [&](std::string_view value) {
    found = value;
    return true;
  });
  return found;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    std::size_t equals = pair.find('=');
    auto key = percent_decode(pair.substr(0, equals), true);
    if (key && *key == name) {
      return equals == std::string_view::npos ? std::optional<std::string>("")
                                              : percent_decode(pair.substr(equals + 1), true);
    }
  }
  return std::nullopt;
}

std::string query_without(std::string_view query, std::string_view name) {
  std::string out;
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    auto key = percent_decode(pair.substr(0, pair.find('=')), true);
    if (pair.empty() || (key && *key == name)) continue;
    if (!out.empty()) out += '&';
    out += pair;
  }
  return out;
}

std::string address_after_token(std::string_view path, std::string_view query) {
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::string address = "/" + std::string(path);
  const std::string rest = query_without(query, "token");
  if (!rest.empty()) address += "?" + rest;
  return address;
}

std::optional<std::string> ipc_command(std::string_view path) {
  constexpr std::string_view kPrefix = "/ipc/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  auto name = percent_decode(path.substr(kPrefix.size()), false);
  if (!name || name->empty() || name->size() > 128) return std::nullopt;
  for (char c : *name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == ':' || c == '|';
    if (!allowed) return std::nullopt;
  }
  return name;
}

std::optional<std::uint16_t> parse_listen_address(std::string_view text) {
  std::string_view port = text;
  if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    if (text.substr(0, colon) != "127.0.0.1") return std::nullopt;
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string new_token() {
  std::array<unsigned char, 32> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the token");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) (token += kHex[b >> 4]) += kHex[b & 15];
  return token;
}

}  // namespace chordova::platform
