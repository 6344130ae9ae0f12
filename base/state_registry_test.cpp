/*
 * Registers values by type and looks them up again, covering the duplicate and the unknown type.
 */
#include "base/state_registry.h"

#include <gtest/gtest.h>

namespace chordova::base {
namespace {

TEST(StateRegistry, FirstRegistrationWins) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_get<int>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<int>(1)));
  // The second int is dropped, so the lookups below still find 1.
  EXPECT_FALSE(registry.manage(std::make_shared<int>(2)));
  EXPECT_TRUE(registry.manage(std::make_shared<long>(3)));
  EXPECT_EQ(*registry.try_get<int>(), 1);
  EXPECT_EQ(*registry.try_get<long>(), 3);
  EXPECT_EQ(*registry.get<int>(), 1);
  ::testing::internal::CaptureStderr();
  // get panics where try_get returns null.
  EXPECT_THROW(registry.get<double>(), Panic);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace chordova::base
