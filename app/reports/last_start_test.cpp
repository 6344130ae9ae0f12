/*
 * Checks which texts parse as a record, what is written back, and when the end mark reaches the
 * disk, using a temporary folder for the file cases.
 */
#include "app/reports/last_start.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_temp_folder.h"

namespace chordova::app::reports {
namespace {

TEST(LastStart, ReadsTheRecordByItsRules) {
  auto only_at = parse_last_start(R"({"at":5})");
  ASSERT_TRUE(only_at);
  EXPECT_EQ(only_at->at, 5u);
  EXPECT_FALSE(only_at->version);
  EXPECT_FALSE(only_at->ended);
  auto full = parse_last_start(R"({"at":7,"language":"de","version":"0.9.0","ended":true,"other":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->language, "de");
  EXPECT_EQ(full->version, "0.9.0");
  EXPECT_TRUE(full->ended);
  // In turn: a repeated key, a wrong type, a missing `at`, a negative number, text after the
  // object, a value that is no object, and empty input.
  for (const char* bad : {R"({"at":1,"at":2})", R"({"at":1,"ended":"yes"})", R"({"ended":true})", R"({"at":-1})",
                          R"({"at":1} x)", "[]", ""})
    EXPECT_FALSE(parse_last_start(bad)) << bad;
  EXPECT_EQ(last_start_json({12, std::nullopt, "0.9.0", false}), R"({"at":12,"version":"0.9.0","ended":false})");
}

TEST(LastStart, EndedIsMarkedOnlyOnARecordWithAVersion) {
  base::TestTempFolder folder;
  const auto data = folder.path() / "data";
  // The data folder does not exist yet, so this also relies on write_last_start creating it.
  write_last_start(data, {1, std::nullopt, std::nullopt, false});
  mark_start_ended(data);
  EXPECT_FALSE(read_last_start(data)->ended);
  write_last_start(data, {1, "de", "0.9.0", false});
  mark_start_ended(data);
  EXPECT_EQ(last_start_json(*read_last_start(data)), R"({"at":1,"language":"de","version":"0.9.0","ended":true})");
  // Marking without a file must not create one.
  std::filesystem::remove(data / "last-start.json");
  mark_start_ended(data);
  EXPECT_FALSE(std::filesystem::exists(data / "last-start.json"));
}

}  // namespace
}  // namespace chordova::app::reports
