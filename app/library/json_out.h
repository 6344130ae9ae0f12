// A small writer of JSON text for the library's answers: keys in the order
// they are written, texts escaped as the interface's reader expects, invalid
// UTF-8 replaced by U+FFFD. Long lists go straight to text this way, without a
// tree in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chordova::app::library_service {

class JsonOut {
 public:
  JsonOut() = default;
  // Room for an answer of about `bytes`.
  explicit JsonOut(std::size_t bytes) { out_.reserve(bytes); }

  JsonOut& begin_object();
  JsonOut& end_object();
  JsonOut& begin_array();
  JsonOut& end_array();
  // `name` is written as it is: the program's own ASCII keys only.
  JsonOut& key(std::string_view name);

  JsonOut& text(std::string_view value);
  JsonOut& number(std::int64_t value);
  JsonOut& number(std::uint64_t value);
  JsonOut& number(std::uint32_t value) { return number(static_cast<std::uint64_t>(value)); }
  JsonOut& number(std::uint8_t value) { return number(static_cast<std::uint64_t>(value)); }
  JsonOut& number(std::int8_t value) { return number(static_cast<std::int64_t>(value)); }
  JsonOut& flag(bool value);
  JsonOut& null();

  template <class T>
  JsonOut& optional_text(const std::optional<T>& value) {
    return value ? text(*value) : null();
  }
  template <class T>
  JsonOut& optional_number(const std::optional<T>& value) {
    return value ? number(*value) : null();
  }

  // Keys and values in one call: `field("id", id)`.
  JsonOut& field(std::string_view name, std::string_view value) { return key(name).text(value); }
  JsonOut& field(std::string_view name, const std::string& value) { return key(name).text(value); }
  JsonOut& field(std::string_view name, const char* value) { return key(name).text(value); }
  JsonOut& field(std::string_view name, bool value) { return key(name).flag(value); }
  JsonOut& field(std::string_view name, std::int64_t value) { return key(name).number(value); }
  JsonOut& field(std::string_view name, std::uint32_t value) { return key(name).number(value); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // A comma goes before the next key or value unless it is the first in its
  // container or follows its key; no stack is needed, since a closed
  // container is always a value of its parent.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
    } else if (comma_) {
      out_ += ',';
    }
  }
  std::string out_;
  bool comma_ = false;
  bool after_key_ = false;
};

// The JSON text of one string value, quotes included.
void append_json_string(std::string& out, std::string_view value);

}  // namespace chordova::app::library_service
