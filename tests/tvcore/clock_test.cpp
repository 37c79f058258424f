// now_millis and its rule for clocks before 1970.
#include <gtest/gtest.h>

#include "clock.hpp"
#include "tvcore/engine.hpp"

TEST(Clock, MillisFromNanos) {
  // Negative nanoseconds, from a clock set before 1970, give 0 rather than a wrapped unsigned
  // value.
  EXPECT_EQ(tvcore::millis_from_nanos(-1), 0u);
  EXPECT_EQ(tvcore::millis_from_nanos(0), 0u);
  // Division truncates: 1,999,999 ns is 1.999999 ms and yields 1.
  EXPECT_EQ(tvcore::millis_from_nanos(1'999'999), 1u);
  EXPECT_EQ(tvcore::millis_from_nanos(1'700'000'000'123'456'789), 1'700'000'000'123u);
  EXPECT_GT(tvcore::now_millis(), 1'700'000'000'000u);
}

TEST(Retry, BackoffDelay) {
  using namespace std::chrono;
  EXPECT_EQ(tvcore::backoff_delay(seconds(1), 0), seconds(1));
  // The delay is the base times 2^attempt, so 1 s at attempt 3 gives 8 s; from attempt 6 on it
  // stays at 64 s, as attempt 10 shows.
  EXPECT_EQ(tvcore::backoff_delay(seconds(1), 3), seconds(8));
  EXPECT_EQ(tvcore::backoff_delay(seconds(1), 6), seconds(64));
  EXPECT_EQ(tvcore::backoff_delay(seconds(1), 10), seconds(64));
  EXPECT_EQ(tvcore::backoff_delay(milliseconds(500), 0), milliseconds(500));
  EXPECT_EQ(tvcore::backoff_delay(milliseconds(500), 1), seconds(1));
}
