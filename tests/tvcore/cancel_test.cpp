// The one way work is called off: raises through a tree of Cancels, lowering, deadlines, and the
// waits that a raise, a deadline or a notification ends, also when a raise races a wait's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "tvcore/cancel.hpp"

using namespace std::chrono_literals;
using tvcore::Cancel;

namespace {

// Far beyond any test: a wait that reaches it was not ended by what the test did.
constexpr auto kForever = 10min;
// How late a wait may end after what ends it, on a loaded machine.
constexpr auto kBound = 2s;

TEST(Cancel, ARaiseReachesEveryCancelBelowAndNoneAbove) {
  const Cancel root;
  const Cancel child = root.child();
  const Cancel grandchild = child.child();
  const Cancel sibling = root.child();
  EXPECT_FALSE(root.raised() || child.raised() || grandchild.raised() || sibling.raised());

  child.raise();
  EXPECT_FALSE(root.raised());
  EXPECT_TRUE(child.raised());
  EXPECT_TRUE(grandchild.raised());
  EXPECT_FALSE(sibling.raised());

  // Lowering takes back the Cancel's own raise only.
  child.lower();
  EXPECT_FALSE(grandchild.raised());
  root.raise();
  child.lower();
  EXPECT_TRUE(child.raised());
  EXPECT_TRUE(sibling.raised());

  // Copies share the flag.
  EXPECT_EQ(Cancel(sibling), sibling);
  EXPECT_NE(Cancel(sibling), child);
}

TEST(Cancel, ADeadlineRaisesItsCancelAndTheOnesBelow) {
  const Cancel root;
  const Cancel past = root.child(Cancel::Clock::now() - 1ms);
  const Cancel below = past.child();
  const Cancel future = root.child(Cancel::Clock::now() + kForever);
  EXPECT_TRUE(past.raised());
  EXPECT_TRUE(below.raised());
  EXPECT_FALSE(root.raised());
  EXPECT_FALSE(future.raised());
  past.lower();  // a deadline that has passed stays in force
  EXPECT_TRUE(past.raised());
}

// Every wait ends at once on what ends it: its own raise, one above it, a deadline above it, or
// (for a wait on a condition) a notification after the condition came true.
TEST(Cancel, WaitsEndAtOnceOnWhatEndsThem) {
  enum class End { Raise, ParentRaise, Deadline, Ready };
  const struct {
    const char* name;
    bool sleep;  // sleep_for, else wait on a condition
    End end;
    bool result;
  } cases[] = {
      {"sleep, raised", true, End::Raise, false},
      {"sleep, a parent raised", true, End::ParentRaise, false},
      {"sleep, a parent's deadline", true, End::Deadline, false},
      {"condition, raised", false, End::Raise, false},
      {"condition, a parent raised", false, End::ParentRaise, false},
      {"condition, a parent's deadline", false, End::Deadline, false},
      {"condition, ready and notified", false, End::Ready, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Cancel root;
    const Cancel parent = c.end == End::Deadline ? root.child(Cancel::Clock::now() + 100ms) : root.child();
    const Cancel waiter = parent.child();
    std::atomic<bool> ready{false};
    std::atomic<bool> started{false};
    std::optional<bool> result;
    std::thread thread([&] {
      started = true;
      result = c.sleep ? waiter.sleep_for(kForever) : waiter.wait([&] { return ready.load(); });
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);  // most likely asleep by now; a raise before it sleeps counts too
    const auto at = Cancel::Clock::now();
    if (c.end == End::Raise) waiter.raise();
    if (c.end == End::ParentRaise) parent.raise();
    if (c.end == End::Ready) {
      ready = true;
      root.notify();  // any Cancel of the tree wakes its waits
    }
    thread.join();
    EXPECT_LT(Cancel::Clock::now() - at, kBound);
    EXPECT_EQ(result, c.result);
  }
}

TEST(Cancel, ASleepThatNothingEndsLastsItsPeriod) {
  const Cancel cancel = Cancel().child(Cancel::Clock::now() + kForever);
  const auto start = Cancel::Clock::now();
  EXPECT_TRUE(cancel.sleep_for(30ms));
  EXPECT_GE(Cancel::Clock::now() - start, 30ms);

  cancel.raise();
  EXPECT_FALSE(cancel.sleep_for(kForever));  // already raised: at once
  EXPECT_FALSE(cancel.wait([] { return true; }));
}

// The race that lost wake-ups on MinGW: a raise that comes while the wait is ending, with the
// Cancel going away right after. Not one round may hang.
TEST(Cancel, RaisesRacingTheEndsOfWaitsNeverHang) {
  const Cancel root;
  for (int round = 0; round < 500; ++round) {
    std::optional<Cancel> cancel = root.child();
    std::thread waiter([c = *cancel, round] {
      if (round % 2 == 0) c.sleep_for(kForever);
      else c.wait([] { return false; });
    });
    if (round % 3 == 1) std::this_thread::yield();
    if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
    cancel->raise();
    cancel.reset();
    waiter.join();
  }
}

}  // namespace
