/*
 * Decides which of the "first", "week" and "month" flags go into the feed address, from a small
 * JSON marker and today's UTC date. The marker is read into one of three states (absent,
 * unreadable, present), due_flags compares it with Today, and feed_address writes the result into
 * the query. After an answer, marker_after_answer gives the next marker and marker_text its file
 * form. Nothing here writes the file.
 */
#include "app/updates/marker.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strict_json.h"

namespace chordova::app::updates {
namespace {

constexpr const char* kMarkerTarget = "chordova_lib::updates::marker";

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// Proleptic Gregorian date of a day count (Howard Hinnant's algorithm).
Civil civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01, so that the leap day ends the counted year. For z = 0 this gives
  // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1 January, and the year 1969 + 1 =
  // 1970.
  z += 719468;
  // Subtracting 146096 first makes the truncating division round down for negative days, which
  // keeps doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Rounds towards minus infinity: -1 / 86400 truncates to 0, and the correction makes it day -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Today today_from_days(std::int64_t days) {
  const Civil c = civil_from_days(days);
  // Monday 0 … Sunday 6; day 0 was a Thursday.
  const std::int64_t weekday = ((days % 7) + 7 + 3) % 7;
  // An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 leads to Thursday
  // 2025-01-02, one day after 1 January, so 1 / 7 + 1 gives 2025-W01.
  const std::int64_t thursday = days - weekday + 3;
  const Civil t = civil_from_days(thursday);
  const std::int64_t week = (thursday - days_from_civil(t.year, 1, 1)) / 7 + 1;
  return {fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day), fmt::format("{:04}-W{:02}", t.year, week),
          fmt::format("{:04}-{:02}", c.year, c.month)};
}

Today today_from_seconds(std::int64_t unix_seconds) { return today_from_days(floor_div(unix_seconds, 86'400)); }

MarkerRead read_marker_text(std::string_view text) {
  auto doc = base::parse_strict_json(text);
  if (!doc) return MarkerEmpty{doc.error()};
  if (!doc->is_object()) return MarkerEmpty{"the marker is not an object"};
  Marker marker;
  for (auto [key, field] : {std::pair{"answered", &marker.answered}, std::pair{"week", &marker.week},
                            std::pair{"month", &marker.month}}) {
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) continue;
    // One value of a wrong type discards the whole marker, including fields already filled in.
    if (!it->is_string()) return MarkerEmpty{fmt::format("invalid type: {}, expected a text or null", it->type_name())};
    *field = it->get<std::string>();
  }
  return marker;
}

MarkerRead read_marker(const std::optional<std::filesystem::path>& path) {
  if (!path) return MarkerAbsent{};
  std::error_code error;
  // A lookup that fails is not taken as absence; it goes on to become MarkerEmpty with the
  // system's message.
  if (!std::filesystem::exists(*path, error) && !error) return MarkerAbsent{};
  MarkerRead read = MarkerEmpty{};
  std::ifstream in(*path, std::ios::binary);
  if (error || !in) {
    read = MarkerEmpty{error ? error.message() : "the file could not be opened"};
  } else {
    read = read_marker_text(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  if (auto* empty = std::get_if<MarkerEmpty>(&read))
    base::log_warn(kMarkerTarget, "Update check: the feed's last answer can't be read, the week and the month taken as due: {}",
                   empty->why);
  return read;
}

FeedFlags due_flags(const MarkerRead& marker, const Today& today) {
  if (std::holds_alternative<MarkerAbsent>(marker)) return {true, true, true};
  // An unreadable marker still shows that one was there, so "first" stays off.
  if (std::holds_alternative<MarkerEmpty>(marker)) return {false, true, true};
  const Marker& m = std::get<Marker>(marker);
  // Any difference counts as due, an earlier week or month as well as a later one.
  return {false, !m.week || *m.week != today.week, !m.month || *m.month != today.month};
}

std::string feed_address(std::string_view base, const FeedFlags& flags) {
  std::string query;
  for (auto [on, name] : {std::pair{flags.first, "first"}, std::pair{flags.week, "week"}, std::pair{flags.month, "month"}})
    if (on) query += std::string(name) + "&";
  // fmt halves the doubled braces, so {{target}} and the other placeholders stay in the address.
  // Each flag brings its own "&", so no flags at all also gives a valid query.
  return fmt::format("{}/latest.json?{}os={{{{target}}}}&arch={{{{arch}}}}&v={{{{current_version}}}}", base, query);
}

std::optional<Marker> marker_after_answer(const MarkerRead& old, const Today& today) {
  const Marker* present = std::get_if<Marker>(&old);
  // The first day is kept once known; the week and the month always move to today's.
  Marker next{present && present->answered ? present->answered : today.day, today.week, today.month};
  if (present && *present == next) return std::nullopt;
  return next;
}

std::string marker_text(const Marker& m) {
  base::Json j = base::Json::object();
  j["answered"] = m.answered ? base::Json(*m.answered) : base::Json();
  j["week"] = m.week ? base::Json(*m.week) : base::Json();
  j["month"] = m.month ? base::Json(*m.month) : base::Json();
  return j.dump() + "\n";
}

}  // namespace chordova::app::updates
