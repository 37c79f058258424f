// The ending on a broken invariant: the message reaches standard error whole, on its own line,
// and the process ends abnormally instead of carrying on or exiting as if it had succeeded.
#include <gtest/gtest.h>

#include <string>

#include "platform/invariant.hpp"

TEST(InvariantDeathTest, AbortsWithTheMessageOnOneLine) {
  // Built at run time and not NUL-terminated where the view ends: only the view's bytes count.
  const std::string text = "apply: the journal lost an entry, and more";
  // The Windows runtime adds its own lines about the abnormal end after ours.
  EXPECT_DEATH(platform::invariant_failed(std::string_view(text).substr(0, 32)), "^apply: the journal lost an entry\n");
}
