// A waiting error report: what failed (an interface error, a panic or a
// crash), when, in which version, on what machine, with which log lines; one
// compact JSON object per file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "base/strict_json.h"

namespace chordova::app::reports {

enum class ErrorSource { Error, UnhandledRejection };

struct Image {
  std::string name;
  std::string uuid;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string arch;
  bool own = false;
  bool operator==(const Image&) const = default;
};

struct CrashFrame {
  std::optional<std::uint64_t> image;
  std::uint64_t offset = 0;
  std::optional<std::string> symbol;
  bool operator==(const CrashFrame&) const = default;
};

struct CrashStack {
  std::vector<CrashFrame> frames;
  std::vector<Image> images;
  bool operator==(const CrashStack&) const = default;
};

struct JsFrame {
  std::string function;
  std::string file;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::optional<std::string> chunk_id;
  bool operator==(const JsFrame&) const = default;
};

struct InterfaceError {
  ErrorSource source = ErrorSource::Error;
  std::string name;
  std::string message;
  std::vector<JsFrame> frames;
  bool operator==(const InterfaceError&) const = default;
};

struct PanicFailure {
  std::string message;
  std::string location;
  std::string thread;
  std::optional<CrashStack> stack;
  bool operator==(const PanicFailure&) const = default;
};

struct CrashFailure {
  std::string exception;
  std::string detail;
  std::string termination;
  std::string thread;
  CrashStack stack;
  bool operator==(const CrashFailure&) const = default;
};

using Failure = std::variant<InterfaceError, PanicFailure, CrashFailure>;

struct Context {
  std::string os = "macOS";
  std::string macos;
  std::string model;
  std::string chip;
  std::string memory;
  std::string audio;
  std::string language;
  std::string build;
  std::optional<std::string> timezone;
  bool operator==(const Context&) const = default;
};

struct ErrorReport {
  std::string uuid;
  std::string at;
  std::string version;
  Failure failure;
  Context app;
  std::vector<std::string> log;
  bool operator==(const ErrorReport&) const = default;
};

// The whole report or the reader's error; never part of one.
base::Expected<ErrorReport, std::string> parse_error_report(std::string_view text);
std::string serialize_error_report(const ErrorReport& report);

// Readers shared with the command that takes an interface error.
base::Expected<InterfaceError, std::string> read_interface_error(const base::Json& value);
ErrorSource read_error_source(const std::string& text);
base::Json crash_stack_json(const CrashStack& stack);

}  // namespace chordova::app::reports
