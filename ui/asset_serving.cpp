/*
 * Turns a request path into a complete response. serve_asset resolves the path to a table entry,
 * takes either its stored Brotli bytes or the decompressed text, and adds the headers. An HTML
 * document gets a fresh nonce that must appear both in its elements and in the policy header of
 * the same response. Calls share two things: the set of missing paths already logged, guarded by a
 * mutex, and a context built on first use.
 */
#include "ui/asset_serving.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "ui/app_context.h"
#include "ui/asset_table.h"

namespace chordova::ui {
namespace {

constexpr std::string_view kTarget = "chordova_lib::ui";

std::string base64(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 16 bytes give 18 / 3 * 4 = 24.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], kAlphabet[v & 63]};
  }
  // One byte left over fills two characters and takes two padding signs; two bytes fill three and
  // take one. Sixteen bytes are five groups and one byte, so a nonce ends in "==".
  if (i + 1 == bytes.size()) {
    unsigned v = bytes[i] << 16;
    out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], '='};
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A page asks for the same missing file again and again: one line a path.
void log_missing_once(std::string_view path, const AssetEntry* served) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> logged;
  {
    // The lock covers only the shared set; the log line is written after it is released.
    std::lock_guard<std::mutex> lock(mutex);
    if (logged.contains(path)) return;
    // A bounded memory of paths; past it, lines are no longer held back.
    if (logged.size() < 1024) logged.emplace(path);
  }
  if (served)
    base::log_info(kTarget, "asset {} not found, serving {}", path, served->key);
  else
    base::log_info(kTarget, "asset {} not found", path);
}

// The key that answers `path`: the path itself, then path + ".html", then
// path + "/index.html", then the entry document.
const AssetEntry* resolve(std::string_view path) {
  if (const AssetEntry* entry = find_stored_asset(path)) return entry;
  // For "/library/" the tries are "/library.html", "/library/index.html" and "/index.html". For
  // "/" the base is empty, so the ".html" try is skipped and "/index.html" is tried just once.
  std::string base(path);
  if (ends_with(base, "/")) base.pop_back();
  std::vector<std::string> tries;
  if (!base.empty()) tries.push_back(base + ".html");
  tries.push_back(base + "/index.html");
  if (tries.back() != "/index.html") tries.push_back("/index.html");
  const AssetEntry* found = nullptr;
  for (const std::string& key : tries) {
    if ((found = find_stored_asset(key))) break;
  }
  // A path answered by a fallback is logged too, so even "/" leaves a line the first time unless
  // the table has that very key.
  log_missing_once(path, found);
  return found;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal reads as many characters from b as a has. The
  // characters are taken as unsigned because tolower is undefined for negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A q value of zero, in any of its spellings ("0", "0.0", "0.000").
bool refuses(std::string_view parameters) {
  // The bound is inclusive so that an empty string is still walked once. The last item has its end
  // at size, which puts at one past it and stops the loop.
  for (std::size_t at = 0; at <= parameters.size();) {
    std::size_t end = std::min(parameters.find(';', at), parameters.size());
    std::string_view parameter = trimmed(parameters.substr(at, end - at));
    if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
      std::string_view value = parameter.substr(2);
      // The first q parameter decides. "0.000" holds nothing but zeros and dots and refuses;
      // "0.001" contains a 1 and does not. An empty value does not refuse.
      return !value.empty() && value.find_first_not_of("0.") == std::string_view::npos && value[0] == '0';
    }
    at = end + 1;
  }
  return false;
}

// A document without an entry gets an empty span, and its policy then lists no inline hashes.
std::span<const std::string_view> inline_hashes_of(std::string_view key) {
  for (const DocumentHashes& document : inline_script_hashes()) {
    if (document.document == key) return document.hashes;
  }
  return {};
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
  for (std::size_t at = 0; at <= accept_encoding.size();) {
    std::size_t end = std::min(accept_encoding.find(',', at), accept_encoding.size());
    std::string_view coding = accept_encoding.substr(at, end - at);
    std::size_t semicolon = std::min(coding.find(';'), coding.size());
    // The whole name before the semicolon must match, so "brotli" and "x-br" do not count. The
    // first "br" in the header decides and later ones are not looked at.
    if (equal_ignoring_case(trimmed(coding.substr(0, semicolon)), "br"))
      return !refuses(coding.substr(std::min(semicolon + 1, coding.size())));
    at = end + 1;
  }
  return false;
}

const AssetEntry* find_stored_asset(std::string_view key) {
  auto entries = asset_entries();
  // The binary search needs asset_entries sorted by key in ascending byte order; an entry out of
  // place could go unfound. It stops at the first key not below the wanted one, so equality is
  // checked afterwards.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::string media_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The comparison is case-sensitive and includes the dot, so ".js" does not catch a ".mjs" file.
  // The fallback type below matters because responses also forbid the browser to guess a type.
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(key, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<unsigned char, 65536> chunk;
  const unsigned char* next_in = stored.data();
  std::size_t available_in = stored.size();
  BrotliDecoderResult result;
  // All input is offered in the first call, so the loop repeats only to empty a full chunk. A
  // request for more input means the stream was cut short; it ends the loop and fails the check
  // below.
  do {
    unsigned char* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream also make it unusable.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string new_nonce() {
  std::array<unsigned char, 16> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No nonce is made from anything weaker; serve_asset does not catch this, so its caller gets
      // the exception.
      throw std::runtime_error("no random bytes for a nonce");
    }
    filled += static_cast<std::size_t>(got);
  }
  return base64(bytes);
}

std::string security_policy_header(const std::map<std::string, std::string>& policy,
                                   std::span<const std::string_view> inline_hashes,
                                   std::string_view nonce,
                                   const std::vector<std::string>& connect_sources) {
  // A copy, because the caller's policy is reused for later documents and must not gather sources.
  std::map<std::string, std::string> directives = policy;
  for (const std::string& source : connect_sources) directives["connect-src"] += " " + source;
  std::string scripts;
  for (std::string_view hash : script_hashes()) (scripts += hash) += ' ';
  for (std::string_view hash : inline_hashes) (scripts += hash) += ' ';
  // Each hash above ends with a space, so the nonce can follow directly and close the list.
  scripts += "'nonce-" + std::string(nonce) + "'";
  directives["script-src"] = scripts;
  directives["style-src"] = "'nonce-" + std::string(nonce) + "'";
  std::string header;
  // The map orders the directives by name, so the header text has a stable order.
  for (const auto& [name, sources] : directives) {
    if (!header.empty()) header += "; ";
    header += name + " " + sources;
  }
  return header;
}

std::string add_nonce(std::string_view html, std::string_view nonce) {
  const std::string attribute = " nonce=\"" + std::string(nonce) + "\"";
  std::string out;
  out.reserve(html.size() + 64);
  std::size_t at = 0;
  while (at < html.size()) {
    // This is a scan for "<", not an HTML parser. Everything up to and including each "<" is
    // copied, then the name behind it is compared. A closing tag has "/" there and never matches.
    std::size_t open = html.find('<', at);
    if (open == std::string_view::npos) break;
    out.append(html.substr(at, open + 1 - at));
    at = open + 1;
    for (std::string_view tag : {std::string_view("script"), std::string_view("link")}) {
      // At least one character must follow the name, or html[at + tag.size()] would be out of
      // range. A document ending in "<link" is therefore left as it is.
      if (html.size() - at <= tag.size()) continue;
      std::string name(html.substr(at, tag.size()));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      char after = html[at + tag.size()];
      // The character after the name keeps longer names such as "<scripts>" and "<linkage>" out.
      // The name is compared in lower case but copied in its original spelling.
      if (name == tag && (after == ' ' || after == '>' || after == '\n' || after == '\t' || after == '/')) {
        out.append(html.substr(at, tag.size()));
        out += attribute;
        at += tag.size();
        break;
      }
    }
  }
  out.append(html.substr(std::min(at, html.size())));
  return out;
}

ServedAsset serve_asset(std::string_view path, const ServeOptions& options) {
  ServedAsset served;
  // Since resolve falls back to the entry document, entry is null only when the table lacks
  // "/index.html" too.
  const AssetEntry* entry = resolve(path.empty() ? "/" : path);
  const bool document = entry && ends_with(entry->key, ".html");
  // A document takes its nonce, so it is always decompressed; any other file
  // goes out as its stored stream to a client that takes Brotli.
  const bool stored_as_is = entry && !document && options.brotli;
  std::optional<std::string> body;
  if (stored_as_is)
    body.emplace(reinterpret_cast<const char*>(entry->stored.data()), entry->stored.size());
  else if (entry)
    body = brotli_decompress(entry->stored);
  // No body means either no entry, answered with 404, or a stored stream that did not decompress,
  // answered with 500.
  if (!body) {
    if (entry) base::log_error(kTarget, "asset {} could not be decompressed", entry->key);
    served.status = entry ? 500 : 404;
    served.media_type = "text/plain; charset=utf-8";
    served.body = entry ? "unreadable asset" : "not found";
    return served;
  }
  served.key = std::string(entry->key);
  served.media_type = media_type_for(entry->key);
  served.body = std::move(*body);
  served.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (document) {
    // Initialised by the first document request, which C++ makes thread-safe, and then only read.
    static const AppContext context = create_app_context();
    const std::string nonce = new_nonce();
    served.body = add_nonce(served.body, nonce);
    served.headers.emplace_back("Content-Security-Policy",
                                security_policy_header(context.security_policy, inline_hashes_of(entry->key),
                                                       nonce, options.connect_sources));
    // A kept copy would replay its nonce, and a nonce must serve one response only.
    served.headers.emplace_back("Cache-Control", "no-store");
    return served;
  }
  // Files under /assets/ are named after their content: never stale.
  if (entry->key.starts_with("/assets/"))
    served.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  // Sent with the plain form as well, since a cache must not give one client's encoding to
  // another.
  served.headers.emplace_back("Vary", "Accept-Encoding");
  if (stored_as_is) served.headers.emplace_back("Content-Encoding", "br");
  return served;
}

}  // namespace chordova::ui
