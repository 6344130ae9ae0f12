/*
 * Turns error reports into compact JSON text and back, strict on the way in and with one fixed
 * form on the way out. parse_error_report walks down through a reader for each record, which hands
 * read_record its field list and the field readers; an error text travels back up instead of a
 * partial report. serialize_error_report writes keys in the order of the assignments, which the
 * round-trip test compares byte for byte. A field added to a record needs its place in both
 * directions, or it is lost on the next write.
 */
#include "app/reports/error_report.h"

namespace chordova::app::reports {
namespace {

using base::Json;
using base::FieldReads;
using base::RecordReader;
using base::read_into;
using base::read_into_optional;
using base::unexpected;
using Field = RecordReader::Field;

// Takes "error" as well as {"error": null} and gives the same text for both. An object with two
// keys, or with a value other than null, goes on to json_string like other values.
base::Expected<std::string, std::string> read_source_text(const Json& value) {
  // A single-key object naming the source is the other accepted form.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return value.begin().key();
  return base::json_string(value);
}

// The field readers answer with an error text, so nullopt means success. On null the target stays
// as it was, which is empty in a fresh record. The lambda holds a reference to out, so it must not
// outlive the record it fills.
auto optional_u64(std::optional<std::uint64_t>& out) {
  return [&out](const Json& v) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    auto r = base::json_u64(v);
    if (!r) return r.error();
    out = *r;
    return std::nullopt;
  };
}
// A number past 32 bits is an error and does not wrap: 4294967295 reads, 4294967296 is refused.
auto optional_u32(std::optional<std::uint32_t>& out) {
  return [&out](const Json& v) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    auto r = base::json_u32(v);
    if (!r) return r.error();
    out = *r;
    return std::nullopt;
  };
}
auto optional_text(std::optional<std::string>& out) {
  return [&out](const Json& v) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    auto r = base::json_string(v);
    if (!r) return r.error();
    out = std::move(*r);
    return std::nullopt;
  };
}
// Adapts an element reader to a field that holds a whole list. The list is built apart and moved
// in once it has been read, so one bad element fails the field and leaves out untouched.
template <class T, class Reader>
auto list_into(Reader reader, std::vector<T>& out) {
  return [reader, &out](const Json& v) -> std::optional<std::string> {
    auto r = base::read_list(v, reader);
    if (!r) return r.error();
    out = std::move(*r);
    return std::nullopt;
  };
}

// A false marks a field that may be absent. Here line, column and chunkId may also be null, and
// both cases end as an empty optional.
base::Expected<JsFrame, std::string> read_js_frame(const Json& value) {
  return base::read_record<JsFrame>(
      value, "struct JsFrame",
      {{"function"}, {"file"}, {"line", false}, {"column", false}, {"chunkId", false}}, {},
      [](JsFrame& f) -> FieldReads {
        return {{"function", read_into(base::json_string, f.function)},
                {"file", read_into(base::json_string, f.file)},
                {"line", optional_u32(f.line)},
                {"column", optional_u32(f.column)},
                {"chunkId", optional_text(f.chunk_id)}};
      });
}

base::Expected<Image, std::string> read_image(const Json& value) {
  return base::read_record<Image>(
      value, "struct Image", {{"name"}, {"uuid"}, {"base"}, {"size"}, {"arch"}, {"own"}}, {},
      [](Image& i) -> FieldReads {
        return {{"name", read_into(base::json_string, i.name)}, {"uuid", read_into(base::json_string, i.uuid)},
                {"base", read_into(base::json_u64, i.base)},     {"size", read_into(base::json_u64, i.size)},
                {"arch", read_into(base::json_string, i.arch)},  {"own", read_into(base::json_bool, i.own)}};
      });
}

base::Expected<CrashFrame, std::string> read_crash_frame(const Json& value) {
  return base::read_record<CrashFrame>(
      value, "struct CrashFrame", {{"image", false}, {"offset"}, {"symbol", false}}, {},
      [](CrashFrame& f) -> FieldReads {
        return {{"image", optional_u64(f.image)},
                {"offset", read_into(base::json_u64, f.offset)},
                {"symbol", optional_text(f.symbol)}};
      });
}

base::Expected<CrashStack, std::string> read_crash_stack(const Json& value) {
  return base::read_record<CrashStack>(value, "struct CrashStack", {{"frames"}, {"images"}}, {},
                                       [](CrashStack& s) -> FieldReads {
                                         return {{"frames", list_into(read_crash_frame, s.frames)},
                                                 {"images", list_into(read_image, s.images)}};
                                       });
}

// An absent os keeps the member's default, "macOS". An absent or null timezone stays empty.
base::Expected<Context, std::string> read_context(const Json& value) {
  return base::read_record<Context>(
      value, "struct Context",
      {{"os", false}, {"macos"}, {"model"}, {"chip"}, {"memory"}, {"audio"}, {"language"}, {"build"},
       {"timezone", false}},
      {}, [](Context& c) -> FieldReads {
        return {{"os", read_into(base::json_string, c.os)},  // null is refused
                {"macos", read_into(base::json_string, c.macos)},
                {"model", read_into(base::json_string, c.model)},
                {"chip", read_into(base::json_string, c.chip)},
                {"memory", read_into(base::json_string, c.memory)},
                {"audio", read_into(base::json_string, c.audio)},
                {"language", read_into(base::json_string, c.language)},
                {"build", read_into(base::json_string, c.build)},
                {"timezone", optional_text(c.timezone)}};
      });
}

// The kind decides which fields are required, so it is looked up before a record is read. The
// whole object then goes to the chosen reader, which passes over kind as an unknown key or never
// asks for it, so kind may stand anywhere in the object.
base::Expected<Failure, std::string> read_failure(const Json& value) {
  if (!value.is_object()) return unexpected(base::invalid_type_text(value, "internally tagged enum Failure"));
  const Json* kind = nullptr;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() != "kind") continue;
    // Repeated keys survive the parsing, so a second kind is seen here and refused even when both
    // say the same.
    if (kind) return unexpected(std::string("duplicate field `kind`"));
    kind = &it.value();
  }
  if (!kind) return unexpected(std::string("missing field `kind`"));
  auto name = base::json_choice(*kind, {"interface", "panic", "crash"});
  if (!name) return unexpected(name.error());
  if (*name == "interface") {
    auto e = read_interface_error(value);
    if (!e) return unexpected(e.error());
    return Failure(std::move(*e));
  }
  if (*name == "panic") {
    auto p = base::read_record<PanicFailure>(
        value, "struct variant Failure::Panic", {{"message"}, {"location"}, {"thread"}, {"stack", false}}, {},
        [](PanicFailure& p) -> FieldReads {
          return {{"message", read_into(base::json_string, p.message)},
                  {"location", read_into(base::json_string, p.location)},
                  {"thread", read_into(base::json_string, p.thread)},
                  {"stack", [&p](const Json& v) -> std::optional<std::string> {
                     // A panic may come without a stack: absent and null both leave it empty.
                     if (v.is_null()) return std::nullopt;
                     auto s = read_crash_stack(v);
                     if (!s) return s.error();
                     p.stack = std::move(*s);
                     return std::nullopt;
                   }}};
        });
    if (!p) return unexpected(p.error());
    return Failure(std::move(*p));
  }
  // json_choice has let through just the three names, so what is left is crash. Its stack is
  // required and has no branch for null, which goes to read_crash_stack like other values.
  auto c = base::read_record<CrashFailure>(
      value, "struct variant Failure::Crash", {{"exception"}, {"detail"}, {"termination"}, {"thread"}, {"stack"}},
      {}, [](CrashFailure& c) -> FieldReads {
        return {{"exception", read_into(base::json_string, c.exception)},
                {"detail", read_into(base::json_string, c.detail)},
                {"termination", read_into(base::json_string, c.termination)},
                {"thread", read_into(base::json_string, c.thread)},
                {"stack", [&c](const Json& v) -> std::optional<std::string> {
                   auto s = read_crash_stack(v);
                   if (!s) return s.error();
                   c.stack = std::move(*s);
                   return std::nullopt;
                 }}};
      });
  if (!c) return unexpected(c.error());
  return Failure(std::move(*c));
}

// Absent values are written as null and not left out, so a frame has the same five keys whatever
// is known about it.
Json js_frame_json(const JsFrame& f) {
  Json j = Json::object();
  j["function"] = f.function;
  j["file"] = f.file;
  j["line"] = f.line ? Json(*f.line) : Json(nullptr);
  j["column"] = f.column ? Json(*f.column) : Json(nullptr);
  j["chunkId"] = f.chunk_id ? Json(*f.chunk_id) : Json(nullptr);
  return j;
}

// Writes the variant flat: kind stands first with that variant's fields beside it, which is the
// form read_failure takes apart.
Json failure_json(const Failure& failure) {
  Json j = Json::object();
  if (const auto* e = std::get_if<InterfaceError>(&failure)) {
    j["kind"] = "interface";
    j["source"] = e->source == ErrorSource::UnhandledRejection ? "unhandledrejection" : "error";
    j["name"] = e->name;
    j["message"] = e->message;
    j["frames"] = Json::array();
    for (const JsFrame& f : e->frames) j["frames"].push_back(js_frame_json(f));
  } else if (const auto* p = std::get_if<PanicFailure>(&failure)) {
    j["kind"] = "panic";
    j["message"] = p->message;
    j["location"] = p->location;
    j["thread"] = p->thread;
    j["stack"] = p->stack ? crash_stack_json(*p->stack) : Json(nullptr);
  } else {
    // std::get throws if the variant holds something else, so a new alternative without a branch
    // here fails instead of being written as a crash.
    const auto& c = std::get<CrashFailure>(failure);
    j["kind"] = "crash";
    j["exception"] = c.exception;
    j["detail"] = c.detail;
    j["termination"] = c.termination;
    j["thread"] = c.thread;
    j["stack"] = crash_stack_json(c.stack);
  }
  return j;
}

}  // namespace

// A text other than unhandledrejection counts as Error and is not refused: onerror reads as Error
// and is written back as error.
ErrorSource read_error_source(const std::string& text) {
  return text == "unhandledrejection" ? ErrorSource::UnhandledRejection : ErrorSource::Error;
}

base::Expected<InterfaceError, std::string> read_interface_error(const Json& value) {
  return base::read_record<InterfaceError>(
      value, "struct InterfaceError", {{"source"}, {"name"}, {"message"}, {"frames"}}, {},
      [](InterfaceError& e) -> FieldReads {
        return {{"source", [&e](const Json& v) -> std::optional<std::string> {
                   auto s = read_source_text(v);
                   if (!s) return s.error();
                   e.source = read_error_source(*s);
                   return std::nullopt;
                 }},
                {"name", read_into(base::json_string, e.name)},
                {"message", read_into(base::json_string, e.message)},
                {"frames", list_into(read_js_frame, e.frames)}};
      });
}

// An empty stack still gives both arrays. Panics and crashes share this form, and read_crash_stack
// reads it back.
Json crash_stack_json(const CrashStack& stack) {
  Json j = Json::object();
  j["frames"] = Json::array();
  for (const CrashFrame& f : stack.frames) {
    Json frame = Json::object();
    frame["image"] = f.image ? Json(*f.image) : Json(nullptr);
    frame["offset"] = f.offset;
    frame["symbol"] = f.symbol ? Json(*f.symbol) : Json(nullptr);
    j["frames"].push_back(std::move(frame));
  }
  j["images"] = Json::array();
  for (const Image& i : stack.images) {
    Json image = Json::object();
    image["name"] = i.name;
    image["uuid"] = i.uuid;
    image["base"] = i.base;
    image["size"] = i.size;
    image["arch"] = i.arch;
    image["own"] = i.own;
    j["images"].push_back(std::move(image));
  }
  return j;
}

base::Expected<ErrorReport, std::string> parse_error_report(std::string_view text) {
  // An ordinary JSON object would silently keep one of two equal keys. This parse keeps both, so
  // the record readers can refuse them as a duplicate field.
  auto root = base::parse_json_keeping_repeats(text);
  if (!root) return unexpected(root.error());
  return base::read_record<ErrorReport>(
      *root, "struct ErrorReport", {{"uuid"}, {"at"}, {"version"}, {"failure"}, {"app"}, {"log"}}, {},
      [](ErrorReport& r) -> FieldReads {
        return {{"uuid", read_into(base::json_string, r.uuid)},
                {"at", read_into(base::json_string, r.at)},
                {"version", read_into(base::json_string, r.version)},
                {"failure", [&r](const Json& v) -> std::optional<std::string> {
                   auto f = read_failure(v);
                   if (!f) return f.error();
                   r.failure = std::move(*f);
                   return std::nullopt;
                 }},
                {"app", [&r](const Json& v) -> std::optional<std::string> {
                   auto c = read_context(v);
                   if (!c) return c.error();
                   r.app = std::move(*c);
                   return std::nullopt;
                 }},
                {"log", list_into(base::json_string, r.log)}};
      });
}

std::string serialize_error_report(const ErrorReport& report) {
  Json j = Json::object();
  j["uuid"] = report.uuid;
  j["at"] = report.at;
  j["version"] = report.version;
  j["failure"] = failure_json(report.failure);
  Json app = Json::object();
  app["os"] = report.app.os;
  app["macos"] = report.app.macos;
  app["model"] = report.app.model;
  app["chip"] = report.app.chip;
  app["memory"] = report.app.memory;
  app["audio"] = report.app.audio;
  app["language"] = report.app.language;
  app["build"] = report.app.build;
  // Left out when empty, unlike the optional values in frames and the stack of a panic, which are
  // written as null. Both forms read back as empty.
  if (report.app.timezone) app["timezone"] = *report.app.timezone;
  j["app"] = std::move(app);
  j["log"] = report.log;
  // No indent gives a single line, and text outside ASCII stays unescaped. The replace handler
  // puts U+FFFD in place of bytes that are not valid UTF-8; the default handler would throw, and
  // one broken log line would lose the report.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace chordova::app::reports
