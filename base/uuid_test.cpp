/*
 * Checks the text builder against fixed inputs, then the live generators by form, order and
 * uniqueness. The order tests compare ids as plain strings, which works because the time leads the
 * text at a fixed width. A sequence fed hand-picked times covers the clock cases that the system
 * clock cannot be made to show.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "base/time.h"

namespace chordova::base {
namespace {

TEST(Uuid, V7TextFromTimeAndDigits) {
  struct Case {
    std::int64_t ms;
    std::string_view hex;
    std::string_view text;
  };
  // In the first row "012" follows the 7, "3456" becomes "b456" because 3 keeps its low two bits
  // under the variant bits, and "789abcdef012" ends the text, so 19 digits are used.
  const Case cases[] = {
      {0x0123456789ab, "0123456789abcdef0123", "01234567-89ab-7012-b456-789abcdef012"},
      {0x0123456789ab, "", "01234567-89ab-7000-8000-000000000000"},
      {0, "x-0123456789ABCDEF0123", "00000000-0000-7012-b456-789abcdef012"},  // skips, lowers
      {0x1'0000'0000'0001, "fff", "00000000-0001-7fff-8000-000000000000"},    // low 48 bits only
  };
  for (const auto& c : cases) EXPECT_EQ(uuid_v7_text(c.ms, c.hex), c.text) << c.hex;
}

TEST(Uuid, V7HasItsFormAndTimeFirst) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::int64_t before = unix_millis_now();
  std::string id = new_uuid_v7();
  std::int64_t after = unix_millis_now();
  EXPECT_TRUE(std::regex_match(id, form)) << id;
  // The time is split by the hyphen at index 8; the 12 digits joined are 48 bits and fit the
  // signed type.
  std::int64_t ms = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after + 1);
}

TEST(Uuid, V7SortsInCreationOrderAcrossThreads) {
  // Many ids share a millisecond; each thread's own sequence must rise and
  // none may repeat.
  std::vector<std::vector<std::string>> made(4);
  // The four lists exist before a thread starts, so the references the threads hold stay valid.
  std::vector<std::thread> threads;
  for (auto& list : made)
    threads.emplace_back([&list] {
      for (int i = 0; i < 5000; ++i) list.push_back(new_uuid_v7());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made) {
    for (std::size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  // A repeated id would collapse in the set and leave fewer than 4 × 5000.
  EXPECT_EQ(all.size(), 20000u);
}

TEST(Uuid, V7KeepsOrderWhenTheClockStepsBack) {
  UuidV7Sequence seq;
  std::string a = seq.next(0x10000);
  std::string b = seq.next(0x10000);
  std::string c = seq.next(0x0ffff);  // clock set back
  std::string d = seq.next(-5);       // before the epoch
  std::string e = seq.next(0x10001);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_LT(d, e);
  EXPECT_EQ(c.substr(0, 13), "00000001-0000");  // the last time is kept
  EXPECT_EQ(e.substr(0, 13), "00000001-0001");
}

TEST(Uuid, RandomHexIsTwentyLowerCaseDigits) {
  const std::regex form("[0-9a-f]{20}");
  std::optional<std::string> a = random_hex();
  // Stops the test here on failure, since the lines below dereference the value.
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_NE(*a, random_hex().value());
  // Its 20th digit is never used.
  EXPECT_EQ(uuid_v7_text(1, *a), uuid_v7_text(1, a->substr(0, 19) + "f"));
}

TEST(Uuid, V4Form) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, new_uuid_v4());
}

}  // namespace
}  // namespace chordova::base
