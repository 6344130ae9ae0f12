// update-checked.json: the first day the feed answered, and the week and
// month of its last answer, which decide the feed's "first", "week" and
// "month" flags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace chordova::app::updates {

struct Marker {
  std::optional<std::string> answered;
  std::optional<std::string> week;
  std::optional<std::string> month;
  bool operator==(const Marker&) const = default;
};

struct MarkerAbsent {};
struct MarkerEmpty {
  std::string why;
};
using MarkerRead = std::variant<MarkerAbsent, MarkerEmpty, Marker>;

// Each key a text or null (missing counts as null), other keys ignored; any
// other type, a repeated key or trailing text is not a marker.
MarkerRead read_marker_text(std::string_view text);
// Absent without a path or file; empty (the warning logged) when unreadable.
MarkerRead read_marker(const std::optional<std::filesystem::path>& path);

struct Today {
  std::string day;    // 2026-02-12
  std::string week;   // 2026-W07 (ISO 8601)
  std::string month;  // 2026-02
};
// From whole UTC days since the Unix epoch.
Today today_from_days(std::int64_t days);
Today today_from_seconds(std::int64_t unix_seconds);

struct FeedFlags {
  bool first = false, week = false, month = false;
};
FeedFlags due_flags(const MarkerRead& marker, const Today& today);

// <base>/latest.json?first&week&month&os={{target}}&arch={{arch}}&v={{current_version}}
std::string feed_address(std::string_view base, const FeedFlags& flags);

// The marker to write after an accepted answer, or nothing when the present
// one holds the same values.
std::optional<Marker> marker_after_answer(const MarkerRead& old, const Today& today);
std::string marker_text(const Marker& marker);

}  // namespace chordova::app::updates
