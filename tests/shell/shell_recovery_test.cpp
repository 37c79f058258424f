// The recovery policy of a window's web view, fed with events and times as the back ends feed
// it: hangs shorter and longer than the grace, repeated reports of one hang, failures close
// together and far apart, loads that were cancelled, and the documents that answers belong to.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/recovery.hpp"

namespace {

using namespace std::chrono_literals;
using Action = shell::RecoveryPolicy::Action;

enum class Event { unresponsive, responsive, due, ended, load_cancelled, load_failed };

struct Step {
  std::chrono::milliseconds at;  // since the window opened
  Event event;
  Action expected;
};

std::string name_of(Action a) {
  switch (a) {
    case Action::nothing: return "nothing";
    case Action::watch: return "watch";
    case Action::end_process: return "end_process";
    case Action::reload: return "reload";
    case Action::give_up: return "give_up";
  }
  return "?";
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(RecoveryPolicy, DecidesAsTheTableSays) {
  // The limits of the program: a grace of 15 s, three reloads, renewed after five minutes.
  const auto E = Event::ended;
  const auto U = Event::unresponsive;
  const Case cases[] = {
      {"a stall shorter than the grace costs nothing",
       {{0s, U, Action::watch},
        {10s, Event::responsive, Action::nothing},
        {15s, Event::due, Action::nothing},
        {20s, E, Action::reload}}},
      {"a stall longer than the grace ends the process once",
       {{0s, U, Action::watch},
        {14999ms, Event::due, Action::nothing},
        {15s, Event::due, Action::end_process},
        {15s, Event::due, Action::nothing},
        {15100ms, E, Action::reload}}},
      {"repeated reports of one hang are one episode and one reload",
       {{0s, U, Action::watch},
        {2500ms, U, Action::nothing},
        {5s, U, Action::nothing},
        {7500ms, U, Action::nothing},
        {10s, U, Action::nothing},
        {12500ms, U, Action::nothing},
        {15s, U, Action::end_process},
        {15s, E, Action::reload},
        {17500ms, U, Action::watch},
        {20s, U, Action::nothing}}},
      {"reports a whole grace apart are two hangs, each with its grace",
       {{0s, U, Action::watch},
        {10s, U, Action::nothing},
        {25s, U, Action::watch},
        {35s, U, Action::nothing},
        {40s, U, Action::end_process}}},
      {"a hang that ended costs nothing, the next one starts its own grace",
       {{0s, U, Action::watch},
        {10s, Event::responsive, Action::nothing},
        {12s, U, Action::watch},
        {20s, Event::due, Action::nothing},
        {27s, Event::due, Action::end_process}}},
      {"failures close together spend the budget",
       {{0s, E, Action::reload}, {10s, E, Action::reload}, {20s, E, Action::reload}, {30s, E, Action::give_up}}},
      {"a hang past the grace counts like an end",
       {{0s, E, Action::reload},
        {10s, E, Action::reload},
        {20s, U, Action::watch},
        {35s, Event::due, Action::end_process},
        {35s, E, Action::reload},
        {40s, E, Action::give_up}}},
      {"failures far apart never spend it",
       {{0s, E, Action::reload},
        {5min, E, Action::reload},
        {10min, E, Action::reload},
        {15min, E, Action::reload},
        {20min, E, Action::reload},
        {25min, E, Action::reload}}},
      {"a while of good running brings the whole budget back",
       {{0s, E, Action::reload},
        {1min, E, Action::reload},
        {2min, E, Action::reload},
        {8min, E, Action::reload},
        {8min + 1s, E, Action::reload},
        {8min + 2s, E, Action::reload},
        {8min + 3s, E, Action::give_up}}},
      {"a short while does not",
       {{0s, E, Action::reload}, {1min, E, Action::reload}, {2min, E, Action::reload}, {6min, E, Action::give_up}}},
      {"cancelled and replaced loads are no failure",
       {{0s, Event::load_cancelled, Action::nothing},
        {1s, Event::load_cancelled, Action::nothing},
        {2s, Event::load_cancelled, Action::nothing},
        {3s, Event::load_cancelled, Action::nothing},
        {4s, E, Action::reload}}},
      {"a failed load of the page gives up at once", {{0s, Event::load_failed, Action::give_up}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::RecoveryPolicy policy;
    const auto opened = shell::RecoveryPolicy::Clock::now();
    for (const Step& step : c.steps) {
      const auto now = opened + step.at;
      Action got = Action::nothing;
      switch (step.event) {
        case Event::unresponsive: got = policy.unresponsive(now); break;
        case Event::responsive: policy.responsive(); break;
        case Event::due: got = policy.due(now); break;
        case Event::ended: got = policy.process_ended(now); break;
        case Event::load_cancelled: got = policy.load_failed(true); break;
        case Event::load_failed: got = policy.load_failed(false); break;
      }
      EXPECT_EQ(name_of(got), name_of(step.expected)) << "at " << step.at.count() << " ms";
      if (got == Action::watch) {
        EXPECT_EQ(policy.deadline(), now + 15s) << "a watch asks again when the grace is over";
      }
    }
  }
}

TEST(RecoveryPolicy, TakesItsLimitsFromTheCaller) {
  shell::RecoveryPolicy policy({.grace = 1s, .budget = 1, .renewal = 10s});
  const auto t = shell::RecoveryPolicy::Clock::now();
  EXPECT_EQ(policy.unresponsive(t), Action::watch);
  EXPECT_EQ(policy.deadline(), t + 1s);
  EXPECT_EQ(policy.unresponsive(t + 500ms), Action::nothing);
  EXPECT_EQ(policy.unresponsive(t + 1s), Action::end_process);
  EXPECT_EQ(policy.process_ended(t + 1s), Action::reload);
  EXPECT_EQ(policy.process_ended(t + 2s), Action::give_up);
  EXPECT_EQ(policy.process_ended(t + 11s), Action::reload) << "renewed";
  EXPECT_EQ(policy.used(), 1);
  EXPECT_EQ(policy.budget(), 1);
}

// A call is answered to the document that made it: one replaced meanwhile gets nothing, and the
// one that replaced it, whose calls are numbered from 1 again, gets none of the old answers.
TEST(RecoveryPolicy, AnAnswerReachesOnlyTheDocumentThatMadeTheCall) {
  shell::RecoveryPolicy policy;
  EXPECT_EQ(policy.document(), 0u) << "nothing committed yet";
  EXPECT_EQ(policy.committed(), 1u);
  const std::uint64_t caller = policy.document();
  EXPECT_EQ(policy.document(), caller) << "answered while its document is shown: delivered";
  EXPECT_EQ(policy.committed(), 2u) << "the document is replaced in the middle of the call";
  EXPECT_NE(policy.document(), caller) << "the answer that comes now is dropped";
  const std::uint64_t next = policy.document();
  EXPECT_EQ(policy.process_ended(shell::RecoveryPolicy::Clock::now()), Action::reload);
  EXPECT_EQ(policy.document(), next) << "a reload that has not committed yet leaves the document as it is";
}

}  // namespace
