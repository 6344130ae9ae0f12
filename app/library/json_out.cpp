#include "app/library/json_out.h"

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

template <class T>
void append_number(std::string& out, T value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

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

JsonOut& JsonOut::begin_object() {
  before_value();
  out_ += '{';
  comma_ = false;
  return *this;
}

JsonOut& JsonOut::end_object() {
  out_ += '}';
  comma_ = true;
  return *this;
}

JsonOut& JsonOut::begin_array() {
  before_value();
  out_ += '[';
  comma_ = false;
  return *this;
}

JsonOut& JsonOut::end_array() {
  out_ += ']';
  comma_ = true;
  return *this;
}

JsonOut& JsonOut::key(std::string_view name) {
  if (comma_) out_ += ',';
  // Keys are the program's own ASCII names.
  out_ += '"';
  out_ += name;
  out_ += "\":";
  after_key_ = true;
  return *this;
}

JsonOut& JsonOut::text(std::string_view value) {
  before_value();
  append_json_string(out_, value);
  comma_ = true;
  return *this;
}

JsonOut& JsonOut::number(std::int64_t value) {
  before_value();
  append_number(out_, value);
  comma_ = true;
  return *this;
}

JsonOut& JsonOut::number(std::uint64_t value) {
  before_value();
  append_number(out_, value);
  comma_ = true;
  return *this;
}

JsonOut& JsonOut::flag(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  comma_ = true;
  return *this;
}

JsonOut& JsonOut::null() {
  before_value();
  out_ += "null";
  comma_ = true;
  return *this;
}

}  // namespace chordova::app::library_service
