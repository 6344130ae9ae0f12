/*
 * Turns the body of an IPC request into checked, named arguments. decode_args parses the text,
 * builds an Args and runs the declared parameters through check() in order; the getters of Args
 * later read the same values again. Both sides use the same read_ functions, so a value that
 * passed its check also reads with the getter of its kind, while a getter of another kind may
 * throw ArgError. A missing key is represented by one shared null value.
 */
#include "app/command_args.h"

#include <fmt/format.h>

namespace chordova::app {
namespace {

std::string wrong_type(const Json& value, std::string_view expected) {
  return base::invalid_type_text(value, expected);
}

// Args::value returns a reference to this for a missing key, so it needs static storage to outlive
// the call.
const Json kNull = nullptr;

// The reason a present, non-null value does not fit `param`, or nothing.
std::optional<std::string> check(const Param& param, const Json& v) {
  // Turns a reader's result around: success becomes no reason, an error becomes its text. The
  // value read is dropped here, and the getters read it again.
  auto reason = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    return r.error();
  };
  // There is no default label, so a compiler with switch warnings on can point out a new kind that
  // has no check.
  switch (param.kind) {
    case ParamKind::Text:
    case ParamKind::OptText: return reason(read_text(v));
    case ParamKind::Bool:
    case ParamKind::OptBool: return reason(read_bool(v));
    case ParamKind::U8: return reason(read_u8(v));
    case ParamKind::U32: return reason(read_u32(v));
    case ParamKind::U64: return reason(read_u64(v));
    case ParamKind::I64: return reason(read_i64(v));
    case ParamKind::F32: return reason(read_f32(v));
    case ParamKind::F64: return reason(read_f64(v));
    case ParamKind::TextList:
    case ParamKind::OptTextList:
    case ParamKind::U8List: {
      if (!v.is_array()) return wrong_type(v, "a sequence");
      for (const Json& element : v) {
        // Stops at the first element that does not fit: [0,256] as a U8List gives the reason
        // read_u8 has for 256, with no index added.
        auto r = param.kind == ParamKind::U8List ? reason(read_u8(element)) : reason(read_text(element));
        if (r) return r;
      }
      return std::nullopt;
    }
    case ParamKind::List:
    case ParamKind::OptList:
      if (!v.is_array()) return wrong_type(v, "a sequence");
      return std::nullopt;
    // A required Value given as null also comes here and passes; its absence was refused by
    // decode_args before.
    case ParamKind::Value:
    case ParamKind::OptValue: return std::nullopt;
    case ParamKind::Object:
    case ParamKind::OptObject:
      if (!v.is_object()) return wrong_type(v, "a map");
      return std::nullopt;
    case ParamKind::Choice:
    case ParamKind::OptChoice: return reason(base::json_choice(v, param.choices));
  }
  return std::nullopt;
}

}  // namespace

bool is_optional(ParamKind kind) {
  switch (kind) {
    case ParamKind::OptText:
    case ParamKind::OptBool:
    case ParamKind::OptTextList:
    case ParamKind::OptList:
    case ParamKind::OptValue:
    case ParamKind::OptObject:
    case ParamKind::OptChoice: return true;
    // A new optional kind must be added to the list above, otherwise it lands here and counts as
    // required.
    default: return false;
  }
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// Takes the key first, while its two neighbours take the command first. All are string_views, so a
// swapped call still compiles.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

base::Expected<std::uint8_t, std::string> read_u8(const Json& value) { return base::json_u8(value); }
base::Expected<std::uint32_t, std::string> read_u32(const Json& value) { return base::json_u32(value); }
base::Expected<std::uint64_t, std::string> read_u64(const Json& value) { return base::json_u64(value); }
base::Expected<std::int64_t, std::string> read_i64(const Json& value) { return base::json_i64(value); }
base::Expected<double, std::string> read_f64(const Json& value) { return base::json_f64(value); }
base::Expected<bool, std::string> read_bool(const Json& value) { return base::json_bool(value); }
base::Expected<std::string, std::string> read_text(const Json& value) { return base::json_string(value); }

base::Expected<float, std::string> read_f32(const Json& value) { return base::json_f32(value); }

base::Expected<ArgsDocument, std::string> parse_args_document(std::string_view text) {
  return base::parse_json_noting_repeats(text);
}

Args::Args(std::string command, ArgsDocument document, std::string raw, bool bytes_payload)
    : command_(std::move(command)), document_(std::move(document)), raw_(std::move(raw)),
      bytes_payload_(bytes_payload) {}

const Json& Args::value(std::string_view key) const {
  // A root such as [1,2] counts as having no keys, so a required parameter is reported as missing
  // and not as mistyped.
  if (!document_.root.is_object()) return kNull;
  auto it = document_.root.find(std::string(key));
  return it == document_.root.end() ? kNull : *it;
}

bool Args::has(std::string_view key) const { return !value(key).is_null(); }

// For {"a":null} this is true while has("a") is false, which is how decode_args tells a null
// argument from a missing one.
bool Args::present(std::string_view key) const {
  return document_.root.is_object() && document_.root.contains(std::string(key));
}

std::optional<std::string> Args::repeated_field(std::string_view key) const {
  auto it = document_.repeated.find(key);
  if (it == document_.repeated.end()) return std::nullopt;
  return it->second;
}

const Json& Args::value_with_repeats(std::string_view key) const {
  auto it = document_.with_repeats.find(key);
  // Falls back to the plain value, so a reader can call this without first asking whether anything
  // was repeated.
  return it == document_.with_repeats.end() ? value(key) : it->second;
}

void Args::invalid(std::string_view key, std::string_view reason) const {
  throw ArgError(invalid_args_text(key, command_, reason));
}

namespace {
template <class T>
T must(const base::Expected<T, std::string>& r, const Args& args, std::string_view key) {
  // invalid() throws and does not return, so r.value() is reached only when there is a value.
  if (!r) args.invalid(key, r.error());
  return r.value();
}
}  // namespace

std::string Args::text(std::string_view key) const { return must(read_text(value(key)), *this, key); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  // Null and absence both give nothing, but a present value of the wrong type, such as 3, still
  // throws through text().
  if (!has(key)) return std::nullopt;
  return text(key);
}

bool Args::flag(std::string_view key) const { return must(read_bool(value(key)), *this, key); }

std::optional<bool> Args::opt_flag(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return flag(key);
}

std::uint8_t Args::u8(std::string_view key) const { return must(read_u8(value(key)), *this, key); }
std::uint32_t Args::u32(std::string_view key) const { return must(read_u32(value(key)), *this, key); }
std::uint64_t Args::u64(std::string_view key) const { return must(read_u64(value(key)), *this, key); }
std::int64_t Args::i64(std::string_view key) const { return must(read_i64(value(key)), *this, key); }
float Args::f32(std::string_view key) const { return must(read_f32(value(key)), *this, key); }
double Args::f64(std::string_view key) const { return must(read_f64(value(key)), *this, key); }

std::vector<std::string> Args::text_list(std::string_view key) const {
  std::vector<std::string> out;
  const Json& v = value(key);
  // Lets an OptTextList be read here. The result for null or absence equals that for [], so a
  // caller that needs the difference must ask has() or present().
  if (v.is_null()) return out;
  if (!v.is_array()) invalid(key, wrong_type(v, "a sequence"));
  for (const Json& e : v) out.push_back(must(read_text(e), *this, key));
  return out;
}

std::vector<std::uint8_t> Args::u8_list(std::string_view key) const {
  std::vector<std::uint8_t> out;
  const Json& v = value(key);
  // An absent key arrives as null and throws here, unlike in text_list: byte lists have no
  // optional kind.
  if (!v.is_array()) invalid(key, wrong_type(v, "a sequence"));
  for (const Json& e : v) out.push_back(must(read_u8(e), *this, key));
  return out;
}

Args decode_args(std::string_view command, const std::vector<Param>& params,
                 const platform::IpcRequest& request) {
  ArgsDocument doc;
  // With no declared parameters the body is neither parsed nor checked, and Args hands it out
  // unchanged through bytes().
  if (!params.empty()) {
    const Param& first = params.front();
    // A fault of the whole body belongs to no single key, so it is reported under the first
    // declared one.
    if (request.bytes_payload) throw ArgError(bytes_payload_text(command, first.key));
    // These four characters are all the whitespace JSON has. A body of nothing else counts as {}
    // and not as broken JSON.
    if (request.body.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = parse_args_document(request.body);
      if (!parsed) throw ArgError(invalid_args_text(first.key, command, parsed.error()));
      doc = std::move(parsed.value());
    } else {
      doc.root = Json::object();
    }
  }
  // Only commands without named arguments read the raw body.
  Args args(std::string(command), std::move(doc), params.empty() ? request.body : std::string(),
            request.bytes_payload);
  // The first failure ends the loop: for a U8 "a" and a Text "b", the body {"a":300} reports a as
  // invalid and never mentions the missing b.
  for (const Param& param : params) {
    const Json& v = args.value(param.key);
    if (v.is_null()) {
      // Skipping check() is what makes null acceptable here, since the reader for a text, for
      // example, refuses null.
      if (is_optional(param.kind)) continue;
      if (!args.present(param.key)) throw ArgError(missing_key_text(command, param.key));
      // A required argument given as null is a value of the wrong kind.
    }
    if (auto reason = check(param, v)) throw ArgError(invalid_args_text(param.key, command, *reason));
  }
  return args;
}

}  // namespace chordova::app
