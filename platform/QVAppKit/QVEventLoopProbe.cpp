/*
 * Measures how late the event loop runs a precise repeating timer. start restarts the clock and
 * arms the timer. Each tick records how far the gap since the previous tick overran the interval.
 * The query methods read the recorded stalls without changing them.
 */
#include "QVAppKit/QVEventLoopProbe.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "QVPlatform/Log.h"

QVEventLoopProbe::QVEventLoopProbe(int intervalMs, QObject* parent)
    : QObject(parent), intervalMs_(std::max(1, intervalMs)), timer_(new QTimer(this)) {
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(intervalMs_);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

void QVEventLoopProbe::start() {
  clock_.start();
  lastNs_ = 0;
  timer_->start();
}

void QVEventLoopProbe::stop() { timer_->stop(); }

void QVEventLoopProbe::reset() {
  stalls_.clear();
  if (clock_.isValid()) lastNs_ = clock_.nsecsElapsed();
}

void QVEventLoopProbe::tick() {
  const qint64 now = clock_.nsecsElapsed();
  // Example: with a 10 ms interval, a tick 35 ms after the previous one records 25; an early tick
  // records 0, never a negative value.
  const double stall = std::max(0.0, double(now - lastNs_) / 1e6 - intervalMs_);
  lastNs_ = now;
  stalls_.push_back(float(stall));
  if (logThresholdMs_ > 0 && stall > logThresholdMs_) QVLog(1, "main loop stalled %.0f ms", stall);
}

double QVEventLoopProbe::worstMs() const {
  return stalls_.empty() ? 0.0 : double(*std::max_element(stalls_.begin(), stalls_.end()));
}

double QVEventLoopProbe::percentileMs(double share) const {
  if (stalls_.empty()) return 0;
  std::vector<float> sorted = stalls_;
  // Nearest rank: the smallest stall that at least this share of the ticks does not exceed.
  const auto rank = size_t(std::ceil(std::clamp(share, 0.0, 1.0) * double(sorted.size())));
  // Example: five stalls and share 0.5 give rank ceil(2.5) = 3, so index 2, the third smallest;
  // share 0 gives index 0.
  const size_t at = std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1);
  std::nth_element(sorted.begin(), sorted.begin() + long(at), sorted.end());
  return sorted[at];
}

size_t QVEventLoopProbe::stallsOver(double ms) const {
  return size_t(std::count_if(stalls_.begin(), stalls_.end(), [ms](float stall) { return stall > ms; }));
}
