#include "QVAppKit/QVEventLoopProbe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

namespace {

// Runs the loop for `ms` milliseconds; `blockAt` ms in, the loop's thread is kept busy for `blockMs`.
void runLoop(int ms, int blockAt = -1, int blockMs = 0) {
  QEventLoop loop;
  if (blockAt >= 0)
    QTimer::singleShot(blockAt, [blockMs] { std::this_thread::sleep_for(std::chrono::milliseconds(blockMs)); });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(QVEventLoopProbe, AOneOffBlockOfTheLoopIsOneStallAtLeastAsLongAsTheBlock) {
  QVEventLoopProbe probe(5);
  probe.start();
  runLoop(400, 100, 150);
  probe.stop();
  ASSERT_GT(probe.ticks(), 3u);
  // The block is seen whole however loaded the machine is (a late timer only adds to it).
  EXPECT_GE(probe.worstMs(), 140.0);
  EXPECT_GE(probe.stallsOver(140), 1u);
  // It is one tick of many: most ticks are not it.
  EXPECT_LT(probe.percentileMs(0.0), 140.0);
  EXPECT_EQ(probe.percentileMs(1.0), probe.worstMs());
}

TEST(QVEventLoopProbe, ResetForgetsWhatWasMeasured) {
  QVEventLoopProbe probe(5);
  probe.start();
  runLoop(200, 20, 120);
  EXPECT_GE(probe.worstMs(), 110.0);
  probe.reset();
  EXPECT_EQ(probe.ticks(), 0u);
  EXPECT_EQ(probe.worstMs(), 0.0);
  // Still running: ticks come again.
  runLoop(60);
  probe.stop();
  EXPECT_GT(probe.ticks(), 0u);
}

}  // namespace
