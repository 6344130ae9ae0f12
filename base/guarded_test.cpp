/*
 * These tests check when a guarded value becomes poisoned: an exception that starts while the lock
 * is held does it, a lock taken and released during unwinding does not.
 */
#include "base/guarded.h"

#include <gtest/gtest.h>

#include <vector>


namespace chordova::base {
namespace {

TEST(Guarded, ExceptionWhileHeldPoisons) {
  Guarded<std::vector<int>> list;
  list.lock()->push_back(1);
  try {
    auto held = list.lock();
    held->push_back(2);
    // Unwinding destroys `held` with one exception in flight against none when it was taken, and
    // that rise sets the mark.
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(list.is_poisoned());
  try {
    list.lock();
    FAIL() << "locked a poisoned value";
  } catch (const PoisonedLock& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
  EXPECT_THROW(list.try_lock(), PoisonedLock);
  EXPECT_EQ(list.lock_ignoring_poison()->size(), 2u);
}

TEST(Guarded, LockTakenDuringUnwindingDoesNotPoison) {
  Guarded<int> value;
  struct UsesLockWhileUnwinding {
    Guarded<int>& v;
    // Here the count is already 1 when the lock is taken and still 1 at release, so nothing has
    // risen.
    ~UsesLockWhileUnwinding() { *v.lock() = 5; }
  };
  try {
    UsesLockWhileUnwinding user{value};
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(*value.lock(), 5);
}

TEST(Guarded, TryLockIsEmptyWhenBusy) {
  Guarded<int> value(3);
  auto held = value.lock();
  EXPECT_FALSE(value.try_lock().has_value());
}

}  // namespace
}  // namespace chordova::base
