/*
 * Checks the marker from date arithmetic up to the file on disk. The date cases feed known
 * calendar days through today_from_days; the later tests build on the same conversion to go from a
 * marker to its flags, its address and the text written back. Only the last test touches the file
 * system, in a temporary folder.
 */
#include "app/updates/marker.h"

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

namespace chordova::app::updates {
namespace {

// timegm reads the fields as UTC, so the result does not depend on the machine's time zone, and
// midnight divides by 86400 without a remainder.
std::int64_t days(int y, int m, int d) {
  // Through the library's own conversion back: test against known anchors instead.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  return static_cast<std::int64_t>(timegm(&t)) / 86'400;
}

TEST(UpdateMarker, IsoWeeksAndDays) {
  struct Case {
    int y, m, d;
    const char *day, *week, *month;
  };
  // Picks days where the ISO year and the calendar year part: Friday 2021-01-01 still belongs to
  // 2020-W53. Sunday 2026-02-15 closes W07 and the Monday after it opens W08.
  const Case cases[] = {
      {2024, 12, 30, "2024-12-30", "2025-W01", "2024-12"}, {2021, 1, 1, "2021-01-01", "2020-W53", "2021-01"},
      {2026, 2, 12, "2026-02-12", "2026-W07", "2026-02"},  {2026, 2, 15, "2026-02-15", "2026-W07", "2026-02"},
      {2026, 2, 16, "2026-02-16", "2026-W08", "2026-02"},  {1970, 1, 1, "1970-01-01", "1970-W01", "1970-01"},
      {2020, 12, 31, "2020-12-31", "2020-W53", "2020-12"},
  };
  for (const Case& c : cases) {
    const Today t = today_from_days(days(c.y, c.m, c.d));
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.week, c.week);
    EXPECT_EQ(t.month, c.month);
  }
  // Seconds before the epoch belong to the day before.
  EXPECT_EQ(today_from_seconds(-1).day, "1969-12-31");
}

TEST(UpdateMarker, ReadingIsStrict) {
  struct Case {
    const char* text;
    bool marker;
  };
  // The number under "other" passes because only the three known keys are looked at, while the
  // same kind of value under "week" fails.
  const Case cases[] = {
      {R"({"answered":"2025-01-10","week":"2026-W06","month":"2026-02"})", true},
      {R"({})", true},
      {R"({"answered":null,"other":5})", true},
      {"{", false},
      {R"({"week":"a","week":"b"})", false},
      {R"({"week":"a"} x)", false},
      {R"({"week":7})", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::holds_alternative<Marker>(read_marker_text(c.text)), c.marker);
  }
}

TEST(UpdateMarker, FlagsAddressAndRewrite) {
  const Today today = today_from_days(days(2026, 2, 12));
  // Today falls in W07 of the same month, so against this marker only the week is due.
  const MarkerRead present = Marker{"2025-01-10", "2026-W06", "2026-02"};
  struct Case {
    const char* name;
    MarkerRead marker;
    const char* query;
  };
  // A marker without values still counts as present: the week and the month are due, but not
  // "first".
  const Case cases[] = {
      {"absent", MarkerAbsent{}, "first&week&month&"},
      {"empty", MarkerEmpty{"x"}, "week&month&"},
      {"present, new week", present, "week&"},
      {"present, this week", Marker{"2025-01-10", "2026-W07", "2026-02"}, ""},
      {"no values", Marker{}, "week&month&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feed_address("https://u.example", due_flags(c.marker, today)),
              std::string("https://u.example/latest.json?") + c.query +
                  "os={{target}}&arch={{arch}}&v={{current_version}}");
  }
  auto next = marker_after_answer(present, today);
  ASSERT_TRUE(next);
  EXPECT_EQ(marker_text(*next), "{\"answered\":\"2025-01-10\",\"week\":\"2026-W07\",\"month\":\"2026-02\"}\n");
  // The 15th lies in the same week and month as the 12th, so there is nothing to rewrite.
  EXPECT_FALSE(marker_after_answer(*next, today_from_days(days(2026, 2, 15))));
  EXPECT_EQ(marker_after_answer(MarkerEmpty{"x"}, today)->answered, "2026-02-12");
  EXPECT_EQ(marker_after_answer(MarkerAbsent{}, today)->answered, "2026-02-12");
}

TEST(UpdateMarker, FileConditions) {
  base::TestTempFolder folder;
  EXPECT_TRUE(std::holds_alternative<MarkerAbsent>(read_marker(std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<MarkerAbsent>(read_marker(folder / "update-checked.json")));
  // A lone brace makes a file that exists but does not parse, which must not be mistaken for an
  // absent one.
  base::write_test_file(folder / "update-checked.json", "{");
  EXPECT_TRUE(std::holds_alternative<MarkerEmpty>(read_marker(folder / "update-checked.json")));
}

}  // namespace
}  // namespace chordova::app::updates
