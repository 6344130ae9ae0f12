// The named arguments of one command: the parameter list each command
// declares, the checks every argument passes before a handler runs, and the
// error texts the interface sees when one does not.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json.h"
#include "platform/host/host.h"

namespace chordova::app {

using base::Json;

enum class ParamKind {
  Text,
  OptText,    // text, null or absent
  Bool,
  OptBool,
  U8,
  U32,
  U64,
  I64,
  F32,        // any JSON number, to the nearest float
  F64,
  TextList,
  OptTextList,
  U8List,
  List,       // an array; its elements are read by the handler
  OptList,
  Value,      // any value, null included; read in full by the handler
  OptValue,   // any value; null and absence both mean absent
  Object,     // an object only
  OptObject,
  Choice,     // one of the texts in `choices`
  OptChoice,
};

struct Param {
  std::string key;
  ParamKind kind;
  std::vector<std::string> choices;
};

bool is_optional(ParamKind kind);

// Thrown by decoding and by handlers that read deeper; the dispatcher answers
// its text as the command's error.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// Readers of single JSON values: the value or the reason it does not read.
base::Expected<std::uint8_t, std::string> read_u8(const Json& value);
base::Expected<std::uint32_t, std::string> read_u32(const Json& value);
base::Expected<std::uint64_t, std::string> read_u64(const Json& value);
base::Expected<std::int64_t, std::string> read_i64(const Json& value);
base::Expected<float, std::string> read_f32(const Json& value);
base::Expected<double, std::string> read_f64(const Json& value);
base::Expected<bool, std::string> read_bool(const Json& value);
base::Expected<std::string, std::string> read_text(const Json& value);

// The JSON text of an invocation, read into a tree. A key given twice keeps
// its last value (as the arguments object always has); the first repeated key
// found inside each argument's value is remembered for readers that refuse
// repeats.
using ArgsDocument = base::JsonNotingRepeats;
base::Expected<ArgsDocument, std::string> parse_args_document(std::string_view text);

// The decoded arguments of one invocation. Every declared parameter has passed
// its kind's check, so the getters below do not fail for declared keys.
class Args {
 public:
  Args(std::string command, ArgsDocument document, std::string raw, bool bytes_payload);

  const std::string& command() const { return command_; }

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::uint8_t u8(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  float f32(std::string_view key) const;
  double f64(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::vector<std::uint8_t> u8_list(std::string_view key) const;

  // The value under `key`; a null value when absent.
  const Json& value(std::string_view key) const;
  // Present and not null.
  bool has(std::string_view key) const;
  // The key is in the arguments object, null or not.
  bool present(std::string_view key) const;
  // The first key repeated inside the argument's value, for readers that refuse it.
  std::optional<std::string> repeated_field(std::string_view key) const;
  // The value under `key` with every key repeated inside it kept as a member
  // of its own, so that each record reader sees the repeats of its own keys.
  const Json& value_with_repeats(std::string_view key) const;

  // The raw body; for commands that take bytes rather than named arguments.
  const std::string& bytes() const { return raw_; }
  bool is_bytes_payload() const { return bytes_payload_; }

  // For handlers that read a value deeper: throws the invalid-arguments error.
  [[noreturn]] void invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  ArgsDocument document_;
  std::string raw_;
  bool bytes_payload_;
};

// Checks every parameter in order; throws ArgError with the first failure.
Args decode_args(std::string_view command, const std::vector<Param>& params,
                 const platform::IpcRequest& request);

}  // namespace chordova::app
