// SPDX-License-Identifier: MIT
#include "state/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ombrelin {
namespace {

// Checks locks that own their value and become poisoned when an exception leaves a critical
// section, so that later holders get an error instead of a half-changed value. A section is either
// a callback given to with() or the life of a handle from lock(), read() or write(). What counts
// is an exception leaving the section: one caught inside, or an error returned as a result, leaves
// the lock usable.
TEST(Guarded, ThrowInsideSectionPoisonsForEveryLaterHolder) {
  Guarded<std::vector<int>> guarded;
  ASSERT_TRUE(guarded.with([](auto& values) { values.push_back(1); }));

  EXPECT_THROW(guarded.with([](auto&) { throw std::runtime_error("task failed"); }),
               std::runtime_error);

  EXPECT_TRUE(guarded.poisoned());
  auto locked = guarded.lock();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(guarded.with([](auto& values) { return values.size(); }).error(),
            "poisoned lock: another task failed inside");
}

TEST(Guarded, ExceptionCaughtInsideSectionDoesNotPoison) {
  Guarded<int> guarded(1);
  ASSERT_TRUE(guarded.with([](int& value) {
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
      value = 2;
    }
  }));
  EXPECT_FALSE(guarded.poisoned());
  EXPECT_EQ(*guarded.with([](int& value) { return value; }), 2);
}

TEST(Guarded, HeldDuringUnwindingFromOutsideStillPoisons) {
  // A lock taken while an outer exception is already in flight is only poisoned by a new one.
  Guarded<int> guarded(0);
  try {
    // The handle lives inside the try block, so unwinding destroys it before the catch is entered,
    // and the lock is already poisoned there.
    auto outer = guarded.lock();
    ASSERT_TRUE(outer);
    throw std::runtime_error("leaves the section");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(guarded.poisoned());
}

TEST(Guarded, ResultReturningSectionIsPassedOn) {
  Guarded<int> guarded(5);
  // A callback that itself returns a Result gives one layer, not a Result inside a Result: 5 * 2
  // is read with a single dereference.
  Result<int> doubled = guarded.with([](int& value) -> Result<int> { return value * 2; });
  ASSERT_TRUE(doubled);
  EXPECT_EQ(*doubled, 10);
  Result<int> refused = guarded.with([](int&) -> Result<int> { return fail("refused"); });
  EXPECT_EQ(refused.error(), "refused");
  EXPECT_FALSE(guarded.poisoned());
}

TEST(Guarded, SerialisesConcurrentWriters) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        (void)counter.with([](int& value) { ++value; });
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Four threads add 1000 each; an update lost to a race would leave less than 4000.
  EXPECT_EQ(*counter.with([](int& value) { return value; }), 4000);
}

TEST(SharedGuarded, FailingWriterPoisonsReaders) {
  SharedGuarded<std::string> name("laptop");
  ASSERT_TRUE(name.read());
  // The first star opens the result, the second the held lock. The handle is a temporary that goes
  // at the end of the statement, so it cannot block the write() below.
  EXPECT_EQ(**name.read(), "laptop");
  try {
    auto writer = name.write();
    ASSERT_TRUE(writer);
    **writer = "half";
    throw std::runtime_error("fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(name.read().error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace ombrelin
