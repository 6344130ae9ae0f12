#include "app/library/json_out.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"

namespace chordova::app::library_service {
namespace {

void append_escaped(std::string& out, std::string_view valid) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(valid.substr(plain, i - plain));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
    plain = i + 1;
  }
  out.append(valid.substr(plain));
}

// True when nothing in `value` needs escaping or checking: plain ASCII
// without quotes, backslashes or control characters, as most names are.
bool is_plain_ascii(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Bytes made ready at a time inside the reserved room: each step is zeroed
// before it is written over, so a generous reserve costs no more than it uses.
constexpr std::size_t kStep = 64 * 1024;

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  out += '"';
  if (is_plain_ascii(value)) {
    out += value;
  } else if (base::is_valid_utf8(value)) {
    append_escaped(out, value);
  } else {
    append_escaped(out, base::decode_utf8_lossy(value));
  }
  out += '"';
}

void JsonOut::grow(std::size_t bytes) {
  const std::size_t needed = size_ + bytes;
  std::size_t next = out_.size() + kStep;
  if (next > out_.capacity()) next = out_.size() < out_.capacity() ? out_.capacity() : 2 * out_.size();
  out_.resize(std::max(next, needed));
}

JsonOut& JsonOut::key(std::string_view name) {
  if (comma_) put(",");
  put("\"");
  put(name);
  put("\":");
  after_key_ = true;
  return *this;
}

JsonOut& JsonOut::text(std::string_view value) {
  before_value();
  if (is_plain_ascii(value)) {
    char* at = room(value.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, value.data(), value.size());
    at[value.size() + 1] = '"';
    size_ += value.size() + 2;
  } else {
    escaped_.clear();
    append_json_string(escaped_, value);
    put(escaped_);
  }
  comma_ = true;
  return *this;
}

template <class Integer>
JsonOut& JsonOut::digits(Integer value) {
  before_value();
  constexpr std::size_t kDigits = 20;  // a sign and 19 digits, or 20 digits
  char* at = room(kDigits);
  size_ += static_cast<std::size_t>(std::to_chars(at, at + kDigits, value).ptr - at);
  comma_ = true;
  return *this;
}

JsonOut& JsonOut::number(std::int64_t value) { return digits(value); }
JsonOut& JsonOut::number(std::uint64_t value) { return digits(value); }

}  // namespace chordova::app::library_service
