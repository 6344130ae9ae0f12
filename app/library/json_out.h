// A small writer of JSON text for the library's answers: keys in the order
// they are written, texts escaped as the interface's reader expects, invalid
// UTF-8 replaced by U+FFFD. Long lists go straight to text this way, without a
// tree in between.
#pragma once

#include <cstdint>
#include <cstring>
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

  JsonOut& begin_object() { return open('{'); }
  JsonOut& end_object() { return close('}'); }
  JsonOut& begin_array() { return open('['); }
  JsonOut& end_array() { return close(']'); }
  // `name` is written as it is: the program's own ASCII keys only. A literal
  // name is copied with its quotes, colon and comma in one step.
  template <std::size_t N>
  JsonOut& key(const char (&name)[N]) {
    char* at = room(N + 3);
    char* start = at;
    if (comma_) *at++ = ',';
    *at++ = '"';
    std::memcpy(at, name, N - 1);
    at += N - 1;
    *at++ = '"';
    *at++ = ':';
    size_ += static_cast<std::size_t>(at - start);
    after_key_ = true;
    return *this;
  }
  JsonOut& key(std::string_view name);

  JsonOut& text(std::string_view value);
  JsonOut& number(std::int64_t value);
  JsonOut& number(std::uint64_t value);
  JsonOut& number(std::uint32_t value) { return number(static_cast<std::uint64_t>(value)); }
  JsonOut& number(std::uint8_t value) { return number(static_cast<std::uint64_t>(value)); }
  JsonOut& number(std::int8_t value) { return number(static_cast<std::int64_t>(value)); }
  JsonOut& flag(bool value) { return value ? word("true") : word("false"); }
  JsonOut& null() { return word("null"); }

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

  std::string_view str() const { return std::string_view(out_.data(), size_); }
  std::string take() {
    out_.resize(size_);
    size_ = 0;
    return std::move(out_);
  }

 private:
  // The text is written through a pointer into `out_`, which is kept longer
  // than the `size_` bytes written: a key or a number then costs a few
  // stores rather than a call per piece.
  char* room(std::size_t bytes) {
    if (out_.size() - size_ < bytes) grow(bytes);
    return out_.data() + size_;
  }
  void grow(std::size_t bytes);
  void put(std::string_view piece) {
    std::memcpy(room(piece.size()), piece.data(), piece.size());
    size_ += piece.size();
  }

  // A comma goes before the next key or value unless it is the first in its
  // container or follows its key; no stack is needed, since a closed
  // container is always a value of its parent.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
    } else if (comma_) {
      put(",");
    }
  }
  JsonOut& open(char bracket) {
    before_value();
    put(std::string_view(&bracket, 1));
    comma_ = false;
    return *this;
  }
  JsonOut& close(char bracket) {
    put(std::string_view(&bracket, 1));
    comma_ = true;
    return *this;
  }
  template <class Integer>
  JsonOut& digits(Integer value);
  JsonOut& word(std::string_view literal) {
    before_value();
    put(literal);
    comma_ = true;
    return *this;
  }

  std::string out_;
  std::string escaped_;  // kept between texts so escaping allocates only to grow
  std::size_t size_ = 0;
  bool comma_ = false;
  bool after_key_ = false;
};

// The JSON text of one string value, quotes included.
void append_json_string(std::string& out, std::string_view value);

}  // namespace chordova::app::library_service
