#pragma once
// How late the thread's event loop answers: a precise timer ticks every `interval` milliseconds and
// each tick's delay beyond its interval is a stall. A loop busy with one long piece of work (a decode
// on the main thread, a wait on a lock) or starved of a core shows as one late tick; an idle loop as
// ticks on time. Input events wait in the same loop, so the worst stall bounds how long a click waits
// before anything looks at it.
//
// Thread of the loop measured only (the main thread in the program).
#include <QElapsedTimer>
#include <QObject>
#include <cstddef>
#include <vector>

class QTimer;

class QVEventLoopProbe : public QObject {
 public:
  explicit QVEventLoopProbe(int intervalMs = 10, QObject* parent = nullptr);

  void start();
  void stop();
  // Forgets the stalls measured so far (the probe keeps running when it was).
  void reset();
  // Each stall over this many milliseconds is logged as it ends ("main loop stalled N ms"); 0 logs none.
  void setLogThreshold(double ms) { logThresholdMs_ = ms; }

  size_t ticks() const { return stalls_.size(); }
  double worstMs() const;
  // The stall that this share of the ticks (0..1) does not exceed.
  double percentileMs(double share) const;
  size_t stallsOver(double ms) const;

 private:
  void tick();

  int intervalMs_;
  QTimer* timer_;
  QElapsedTimer clock_;
  qint64 lastNs_ = 0;
  double logThresholdMs_ = 0;
  std::vector<float> stalls_;
};
