/*
 * Turns one stored report into the JSON event to be posted, working on its arguments alone and
 * keeping no state. Properties common to all failures are filled in first; then the kind of
 * failure decides the level, the frames and the single exception entry. Stacks are turned round on
 * the way, so the place of failure ends up last. A panic also gets its own fingerprint, made from
 * its file and message.
 */
#include "app/reports/exception_event.h"

#include <charconv>

#include <fmt/format.h>

namespace chordova::app::reports {
namespace {

using base::Json;

std::string hex(std::uint64_t v) { return fmt::format("0x{:x}", v); }

// The whole text must be a decimal number that fits: "17" is read, while "", "-1", "17a" and
// 4294967296 give none. from_chars stops quietly at the first other character, hence the check of
// the end pointer.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Json interface_frame(const JsFrame& f) {
  Json j = Json::object();
  j["platform"] = "web:javascript";
  j["function"] = f.function.empty() ? std::string("?") : f.function;
  j["filename"] = f.file;
  j["in_app"] = true;
  // Line and column are written together or not at all; a frame that knows just one of them is
  // sent without a position.
  if (f.line && f.column) {
    j["lineno"] = *f.line;
    j["colno"] = *f.column;
  }
  if (f.chunk_id) j["chunk_id"] = *f.chunk_id;
  return j;
}

Json exception_object(std::string type, std::string value, std::string_view mechanism, Json frames) {
  Json e = Json::object();
  e["type"] = std::move(type);
  e["value"] = std::move(value);
  e["mechanism"] = {{"type", mechanism}, {"handled", false}, {"synthetic", false}};
  e["stacktrace"] = raw_stacktrace(std::move(frames));
  return e;
}

}  // namespace

std::optional<PanicLocation> split_panic_location(std::string_view location) {
  const std::size_t last = location.rfind(':');
  if (last == std::string_view::npos) return std::nullopt;
  // With the last colon at index 0, last - 1 would wrap round to the largest value and the search
  // would find the same colon again.
  const std::size_t middle = last == 0 ? std::string_view::npos : location.rfind(':', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  auto line = read_u32(location.substr(middle + 1, last - middle - 1));
  if (!line) return std::nullopt;
  return PanicLocation{std::string(location.substr(0, middle)), *line, read_u32(location.substr(last + 1))};
}

Json raw_stacktrace(Json frames) {
  Json j = Json::object();
  j["type"] = "raw";
  j["frames"] = std::move(frames);
  return j;
}

std::pair<Json, Json> crash_stack_values(const CrashStack& stack) {
  Json frames = Json::array();
  // The stored stack begins at the innermost frame; the event needs it at the end.
  for (auto it = stack.frames.rbegin(); it != stack.frames.rend(); ++it) {
    const CrashFrame& f = *it;
    Json j = Json::object();
    j["platform"] = "native";
    // The index is checked against the list, so a frame that points past the images is treated
    // like one without an image instead of reading out of range.
    if (f.image && *f.image < stack.images.size()) {
      const Image& image = stack.images[static_cast<std::size_t>(*f.image)];
      // Offsets are relative to the image, while the event takes absolute addresses: base 0x10000
      // and offset 0x30 give "0x10030". The same base is repeated in the image list below, which
      // ties the frame to its image.
      j["instruction_addr"] = hex(image.base + f.offset);
      j["image_addr"] = hex(image.base);
      j["module"] = image.name;
      j["in_app"] = image.own;
      if (image.own) j["lang"] = kNativeLang;
      if (f.symbol) j["function"] = *f.symbol;
    } else {
      j["in_app"] = false;
      // Without an image there is no base to add, so the bare offset stands in as the name when no
      // symbol is known.
      j["function"] = f.symbol ? *f.symbol : hex(f.offset);
    }
    frames.push_back(std::move(j));
  }
  Json images = Json::array();
  for (const Image& image : stack.images) {
    // Letters are raised on a copy, and for a to z alone, so the result does not depend on the
    // locale and the stack stays unchanged.
    std::string id = image.uuid;
    for (char& c : id)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    Json j = Json::object();
    j["type"] = "elf";
    j["debug_id"] = id;
    j["image_addr"] = hex(image.base);
    j["image_size"] = image.size;
    j["arch"] = image.arch;
    j["code_file"] = image.name;
    images.push_back(std::move(j));
  }
  return {std::move(frames), std::move(images)};
}

// Panics with an equal result are grouped together. "index 7 out of 12" at "mixer:120:17" becomes
// "panic:mixer:index # out of #". Line and column are left out, so edits elsewhere in the file do
// not split a group. A location that cannot be split is used whole.
std::string panic_fingerprint(const PanicFailure& panic) {
  const auto where = split_panic_location(panic.location);
  std::string out = "panic:" + (where ? where->file : panic.location) + ":";
  bool in_digits = false;
  for (char c : panic.message) {
    const bool digit = c >= '0' && c <= '9';
    // Only the first digit of a run writes "#", so 7 and 120 look the same, while "3.14" becomes
    // "#.#".
    if (digit && !in_digits) out += '#';
    if (!digit) out += c;
    in_digits = digit;
  }
  return out;
}

Json build_exception_event(const ErrorReport& report, const std::string& distinct_id, const std::string& api_key,
                           const usage::UsageContext& context) {
  Json p = Json::object();
  p["$app_version"] = report.version;
  p["$os"] = report.app.os;
  p["$os_version"] = report.app.macos;
  p["build"] = report.app.build;
  p["model"] = report.app.model;
  p["chip"] = report.app.chip;
  p["memory"] = report.app.memory;
  p["audio"] = report.app.audio;
  p["language"] = report.app.language;
  std::string log;
  for (std::size_t i = 0; i < report.log.size(); ++i) {
    if (i) log += '\n';
    log += report.log[i];
  }
  p["log"] = std::move(log);
  if (report.app.timezone) p["$timezone"] = *report.app.timezone;
  // Adds its entries to the same object, so it must run before p is moved into the event.
  usage::person_properties(context, p);

  Json exception;
  if (const auto* e = std::get_if<InterfaceError>(&report.failure)) {
    p["kind"] = "interface";
    p["$exception_level"] = "error";
    Json frames = Json::array();
    for (auto it = e->frames.rbegin(); it != e->frames.rend(); ++it) frames.push_back(interface_frame(*it));
    exception = exception_object(e->name.empty() ? std::string("Error") : e->name, e->message,
                                 e->source == ErrorSource::UnhandledRejection ? "onunhandledrejection" : "onerror",
                                 std::move(frames));
  } else if (const auto* panic = std::get_if<PanicFailure>(&report.failure)) {
    p["kind"] = "panic";
    p["thread"] = panic->thread;
    p["$exception_level"] = "fatal";
    const auto where = split_panic_location(panic->location);
    p["$exception_fingerprint"] = panic_fingerprint(*panic);
    Json frames = Json::array();
    // The stack is optional: without one the panic still gets the frame built from its location
    // below, and no debug images.
    if (panic->stack) {
      auto [native, images] = crash_stack_values(*panic->stack);
      frames = std::move(native);
      if (!images.empty()) p["$debug_images"] = std::move(images);
    }
    // This frame is made from the panic's location and goes in last, as the place of failure,
    // after the reversed native frames. If the location cannot be split, its whole text serves as
    // the file name, without line or column.
    Json last = Json::object();
    last["platform"] = "custom";
    last["lang"] = kNativeLang;
    last["function"] = "panic";
    last["filename"] = where ? where->file : panic->location;
    last["resolved"] = true;
    last["in_app"] = true;
    if (where) last["lineno"] = where->line;
    if (where && where->column) last["colno"] = *where->column;
    frames.push_back(std::move(last));
    exception = exception_object("Panic", panic->message, "panic", std::move(frames));
  } else {
    // Whatever is neither of the two kinds above is taken as a crash. A further kind added to
    // Failure without its own branch would make std::get throw here.
    const auto& crash = std::get<CrashFailure>(report.failure);
    p["kind"] = "crash";
    p["thread"] = crash.thread;
    p["$exception_level"] = "fatal";
    auto [native, images] = crash_stack_values(crash.stack);
    if (!images.empty()) p["$debug_images"] = std::move(images);
    std::string value = crash.detail;
    // The separator, a middle dot in UTF-8, appears when both texts exist: "a" and "b" give "a ·
    // b", and one alone stands without it.
    if (!crash.termination.empty()) value = value.empty() ? crash.termination : value + " \xC2\xB7 " + crash.termination;
    exception = exception_object(crash.exception.empty() ? std::string("Crash") : crash.exception, std::move(value),
                                 "crash", std::move(native));
  }
  Json list = Json::array();
  list.push_back(std::move(exception));
  p["$exception_list"] = std::move(list);

  Json event = Json::object();
  event["api_key"] = api_key;
  event["event"] = "$exception";
  event["distinct_id"] = distinct_id;
  // The id and time come from the report, not from the moment of sending, so a second attempt with
  // the same file carries the same values.
  event["uuid"] = report.uuid;
  event["timestamp"] = report.at;
  event["properties"] = std::move(p);
  return event;
}

}  // namespace chordova::app::reports
