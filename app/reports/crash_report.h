// Crash reports of earlier runs: the two JSON documents of a ".ips" file (a
// header line, then the body) read into a SystemCrash, and the search of the
// reports folder for the newest one written after the previous start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reports/error_report.h"
#include "base/strict_json.h"

namespace chordova::app::reports {

struct CrashImage {
  std::string name;
  std::string uuid;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string arch;
};

struct SystemCrash {
  std::string time;         // the header's "timestamp"
  std::string version;      // the header's "app_version"
  std::string exception;    // type, (signal) and subtype
  std::string termination;  // termination.indicator
  std::string thread;
  std::vector<std::string> frames;  // at most 40
  std::vector<CrashImage> images;
  std::string exception_type;  // type and (signal) alone
  std::string detail;          // the subtype
  CrashStack stack;            // the same frames, with the images they use
};

std::string json_string_field(const base::Json& value, std::string_view key);

// The two joined with one space; an empty part or "()" is left out.
std::string join_nonempty(std::string_view first, std::string_view second);

// "{n} {image} {symbol} + {location}" or "{n} {image} 0x{offset}".
std::vector<std::string> format_ips_frames(const base::Json& frames, const base::Json& images, std::size_t first = 0);

// "2024-05-01 10:11:12.00 +0200" → seconds since the epoch, UTC.
std::optional<std::int64_t> parse_report_time(std::string_view text);

std::optional<SystemCrash> read_ips_report(std::string_view text, std::string_view executable_name);

// The newest report in `folder` named "{executable}-….ips", modified after
// `previous_at_ms`, that reads.
std::optional<SystemCrash> scan_crash_reports(std::int64_t previous_at_ms, const std::filesystem::path& folder,
                                              std::string_view executable_name);

// The running executable's file name; empty when unknown.
std::string executable_name();

}  // namespace chordova::app::reports
