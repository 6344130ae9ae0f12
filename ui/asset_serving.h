// Answers the web view's requests for interface files from the embedded
// table: path fallbacks, Brotli decompression, media types and, for HTML, the
// security policy with this response's nonce.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chordova::ui {

struct ServedAsset {
  int status = 200;
  std::string key;  // the table key that answered
  std::string media_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ServeOptions {
  // Further connect-src sources (the headless host's WebSocket origin).
  std::vector<std::string> connect_sources;
  // The client takes Brotli: files other than HTML documents are answered
  // with their stored bytes as they are.
  bool brotli = false;
};

// Whether an Accept-Encoding header admits "br" (a q of 0 refuses it).
bool accepts_brotli(std::string_view accept_encoding);

// Never fails for an unknown path: the entry document answers it.
ServedAsset serve_asset(std::string_view path, const ServeOptions& options = {});

// The policy text for one HTML document with `nonce`.
std::string security_policy_header(const std::map<std::string, std::string>& policy,
                                   std::span<const std::string_view> inline_hashes,
                                   std::string_view nonce,
                                   const std::vector<std::string>& connect_sources);

// Puts nonce="…" on every script and link element of the document.
std::string add_nonce(std::string_view html, std::string_view nonce);

std::string media_type_for(std::string_view key);

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored);

// 128 random bits, base64.
std::string new_nonce();

}  // namespace chordova::ui
