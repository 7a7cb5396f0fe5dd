// The memory whole-picture decodes may hold at once: a decode takes its bytes where they fit, waits
// where they do not, always runs alone, and gives them back as it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rova/codecs/DecodeAllowance.h"

using rova::codecs::DecodeAllowance;

TEST(DecodeAllowance, ADecodeTakesItsBytesOnlyWhereTheyFit) {
  struct Step {
    const char* what;
    bool take;  // else give
    double bytes;
    bool taken;
    double held;
  };
  struct Case {
    const char* name;
    double allowance;
    std::vector<Step> steps;
  } cases[] = {
      {"within the allowance",
       100,
       {{"first", true, 60, true, 60}, {"second fits", true, 40, true, 100}, {"third passes", true, 1, false, 100}}},
      {"alone whatever its size",
       100,
       {{"larger than the allowance, alone", true, 250, true, 250},
        {"any other waits", true, 1, false, 250},
        {"given back", false, 250, true, 0},
        {"then fits", true, 1, true, 1}}},
      {"given back makes room",
       100,
       {{"first", true, 70, true, 70},
        {"does not fit", true, 50, false, 70},
        {"first given back", false, 70, true, 0},
        {"fits now", true, 50, true, 50}}},
      {"no bound", 0, {{"first", true, 1e12, true, 1e12}, {"second", true, 1e12, true, 2e12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeAllowance allowance;
    allowance.setBytes(c.allowance);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.what);
      if (s.take) {
        EXPECT_EQ(allowance.tryTake(s.bytes), s.taken);
      } else {
        allowance.give(s.bytes);
      }
      EXPECT_DOUBLE_EQ(allowance.held(), s.held);
    }
  }
}

// A hold that does not fit waits for the other to go, then takes its bytes; both are given back.
TEST(DecodeAllowance, AHoldThatDoesNotFitRunsOnceTheOtherHasGone) {
  DecodeAllowance allowance;
  allowance.setBytes(100);
  ASSERT_TRUE(allowance.tryTake(80));
  std::atomic<bool> held{false};
  std::thread second([&] {
    const DecodeAllowance::Hold hold(allowance, 50);
    held = true;
    EXPECT_DOUBLE_EQ(allowance.held(), 50) << "the first had gone";
  });
  allowance.give(80);
  second.join();
  EXPECT_TRUE(held);
  EXPECT_DOUBLE_EQ(allowance.held(), 0);
}
