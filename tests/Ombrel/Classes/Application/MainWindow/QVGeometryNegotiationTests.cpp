#include "Ombrel/Classes/Application/MainWindow/QVGeometryNegotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Ombrel/Classes/Application/MainWindow/ManualClock.h"

// The rules of frame changes under a window manager, against a fake manager and a manual clock: no
// display, no event loop. The fake window's geometry is what Qt would report; the manager answers
// only when the test says so.
namespace {

using app_test::ManualClock;

// A window under a window manager that answers when told to.
class FakeManagedWindow : public QVGeometryNegotiation::Window {
 public:
  QRect geometry() const override { return current; }
  bool canAwaitAnswers() const override { return shown; }
  void sendGeometry(const QRect& r) override {
    events.push_back("send");
    sent.push_back(r);
    current = r;  // Qt has the size asked for at once
  }
  bool sizeKeptByManager() const override { return keptByManager; }
  void placeHidden(const QRect& r) override {
    placed.push_back(r);
    current = r;
  }
  void setPaintingHeld(bool held) override { paintingHeld = held; }
  void paintNow() override {
    events.push_back("paint");
    painted.push_back(current);
  }
  void takeInLimits(QSize, bool) override {}

  QRect current{0, 0, 100, 100};
  bool shown = true;
  bool keptByManager = false;  // maximised or full screen
  bool paintingHeld = false;
  std::vector<QRect> sent, placed, painted;
  std::vector<std::string> events;  // sends and paints, in order
};

// A negotiation awaiting the fake manager's answers, on its own clock (for a table's fresh case).
struct Managed {
  Managed() {
    auto owned = std::make_unique<ManualClock>();
    clock = owned.get();
    negotiation = std::make_unique<QVGeometryNegotiation>(window, std::move(owned));
    negotiation->setAwaitsAnswers(true);
  }
  // The manager reports the window at `r` (a step of its own, or the answer).
  void report(const QRect& r) {
    window.current = r;
    negotiation->reported(r);
    clock->runPosted();
  }
  FakeManagedWindow window;
  ManualClock* clock = nullptr;
  std::unique_ptr<QVGeometryNegotiation> negotiation;
};

class QVGeometryNegotiationTest : public testing::Test, protected Managed {
 protected:
  const QRect a{0, 0, 200, 150}, b{0, 0, 300, 200}, c{0, 0, 400, 250};
};

TEST_F(QVGeometryNegotiationTest, AFrameAnsweredAsAskedIsPaintedOnceAndReleasesWhatWaited) {
  int ran = 0;
  negotiation->ask(a);
  negotiation->whenAnswered([&] { ++ran; });
  EXPECT_TRUE(negotiation->awaiting());
  EXPECT_TRUE(window.paintingHeld) << "painted before the answer";
  EXPECT_EQ(ran, 0);

  report(a);
  EXPECT_FALSE(negotiation->awaiting());
  EXPECT_FALSE(window.paintingHeld);
  EXPECT_EQ(window.painted, std::vector<QRect>{a});
  EXPECT_EQ(window.sent, std::vector<QRect>{a}) << "asked again though answered";
  EXPECT_EQ(ran, 1);
  clock->advance(QVGeometryNegotiation::kAnswerTimeoutMs * 2);
  EXPECT_EQ(window.sent.size(), 1u) << "the timeout of an answered request fired";
}

// At a fractional scale the native window's size comes back a pixel off the one asked for (452
// points at 1.75: 791 pixels asked, 790 made, reported as 451): that is the answer, painted at once
// and not asked again; two pixels off is a step of the manager's own.
TEST_F(QVGeometryNegotiationTest, AReportAPixelOffIsTheAnswer) {
  struct Case {
    const char* name;
    QRect reported;
    bool answer;
  };
  for (const Case& t : {Case{"a pixel narrower", a.adjusted(0, 0, -1, 0), true},
                        Case{"a pixel off every way", QRect(a.x() + 1, a.y() - 1, a.width() - 1, a.height() + 1), true},
                        Case{"two pixels narrower", a.adjusted(0, 0, -2, 0), false}}) {
    SCOPED_TRACE(t.name);
    FakeManagedWindow w;
    auto owned = std::make_unique<ManualClock>();
    ManualClock& time = *owned;
    QVGeometryNegotiation n(w, std::move(owned));
    n.setAwaitsAnswers(true);
    n.ask(a);
    w.current = t.reported;
    n.reported(t.reported);
    time.runPosted();
    EXPECT_EQ(n.awaiting(), !t.answer);
    EXPECT_EQ(w.painted.size(), t.answer ? 1u : 0u);
    time.advance(QVGeometryNegotiation::kAnswerTimeoutMs);
    EXPECT_EQ(w.sent.size(), t.answer ? 1u : 2u) << "asked again";
  }
}

TEST_F(QVGeometryNegotiationTest, FramesAskedWhileOneIsOutWaitAndTheNewestWins) {
  negotiation->ask(a);
  negotiation->ask(b);
  negotiation->ask(c);
  EXPECT_EQ(window.sent, std::vector<QRect>{a});
  ASSERT_TRUE(negotiation->waiting());
  EXPECT_EQ(*negotiation->waiting(), c);

  report(a);
  EXPECT_EQ(window.sent, (std::vector<QRect>{a, c})) << "a frame older than the newest went";
  EXPECT_FALSE(negotiation->waiting());
  EXPECT_TRUE(negotiation->awaiting());
  report(c);
  EXPECT_FALSE(negotiation->awaiting());
  EXPECT_EQ(window.painted, (std::vector<QRect>{a, c}));
}

TEST_F(QVGeometryNegotiationTest, AManagerThatNeverAnswersIsAskedAgainOnceThenGivenUp) {
  const QRect held = window.current;
  bool ran = false;
  negotiation->ask(a);
  negotiation->whenAnswered([&] { ran = true; });
  window.current = held;  // the manager keeps the window where it was and says nothing

  clock->advance(QVGeometryNegotiation::kAnswerTimeoutMs - 1);
  EXPECT_TRUE(negotiation->awaiting()) << "given up on before the timeout";
  clock->advance(1);
  EXPECT_EQ(window.sent, (std::vector<QRect>{a, a})) << "not asked again after the timeout";
  window.current = held;
  clock->advance(QVGeometryNegotiation::kAnswerTimeoutMs);
  EXPECT_EQ(window.sent.size(), 2u) << "asked a third time";
  EXPECT_FALSE(negotiation->awaiting());
  EXPECT_FALSE(window.paintingHeld) << "the window never paints again";
  EXPECT_TRUE(ran);
}

// After an answer, a report of another geometry is a late report of an earlier step (Qt lays the
// window out at it again) while it comes within the window for late reports: the frame answered is
// asked for again, once. After that window a report is the manager's or the user's own doing.
TEST_F(QVGeometryNegotiationTest, ALateReportAsksForTheAnsweredFrameAgainOnceAndOnlyWithinItsWindow) {
  const QRect step{0, 0, 150, 120};
  struct Case {
    const char* name;
    int after;                // milliseconds after the answer
    std::vector<QRect> sent;  // what was asked for, all in all
  };
  for (const Case& t : {Case{"within the window", QVGeometryNegotiation::kLateReportMs - 1, {a, a}},
                        Case{"after the window", QVGeometryNegotiation::kLateReportMs, {a}}}) {
    SCOPED_TRACE(t.name);
    Managed m;
    FakeManagedWindow& w = m.window;
    ManualClock& time = *m.clock;
    QVGeometryNegotiation& n = *m.negotiation;
    auto reportTo = [&](const QRect& r) { m.report(r); };
    n.ask(a);
    reportTo(a);
    ASSERT_FALSE(n.awaiting());

    time.advance(t.after);
    reportTo(step);
    EXPECT_EQ(w.sent, t.sent);
    if (n.awaiting()) reportTo(a);
    // A second late report is not answered again.
    reportTo(step);
    EXPECT_EQ(w.sent, t.sent) << "asked again more than once";
  }
}

// The pixel allowed for an answer is not allowed after it: once answered, a report a point off what
// the manager made is an earlier step reported late (at 1.25, where sizes are exact, an animation's
// last step but one left the window a pixel short); the answer's own report again (Qt reports a
// move and a resize) and the size made a pixel short of the one asked (1.75) ask nothing.
TEST_F(QVGeometryNegotiationTest, AfterTheAnswerAReportAPointOffWhatWasMadeIsALateStep) {
  struct Case {
    const char* name;
    QRect made, later;
    size_t sent;
  };
  for (const Case& t : {Case{"a step a point short, reported late", a, a.adjusted(0, 0, 0, -1), 2},
                        Case{"the answer reported again", a, a, 1},
                        Case{"made a point short, reported again", a.adjusted(0, 0, -1, 0), a.adjusted(0, 0, -1, 0), 1}}) {
    SCOPED_TRACE(t.name);
    Managed m;
    FakeManagedWindow& w = m.window;
    ManualClock& time = *m.clock;
    QVGeometryNegotiation& n = *m.negotiation;
    auto reportTo = [&](const QRect& r) { m.report(r); };
    n.ask(a);
    reportTo(t.made);
    ASSERT_FALSE(n.awaiting());
    time.advance(10);
    reportTo(t.later);
    EXPECT_EQ(w.sent.size(), t.sent);
    if (t.sent > 1) {
      EXPECT_EQ(w.sent.back(), a) << "the frame answered, asked again";
    }
  }
}

TEST_F(QVGeometryNegotiationTest, AReportOfAStepOfTheManagersOwnIsNoAnswer) {
  negotiation->ask(a);
  report(QRect(0, 0, 150, 120));
  EXPECT_TRUE(negotiation->awaiting());
  EXPECT_TRUE(window.paintingHeld);
  report(a);
  EXPECT_FALSE(negotiation->awaiting());
}

TEST_F(QVGeometryNegotiationTest, AWindowHiddenWhileARequestIsOutTakesTheWaitingFrameAndWaitsNoLonger) {
  bool ran = false;
  negotiation->ask(a);
  negotiation->ask(b);
  negotiation->whenAnswered([&] { ran = true; });
  window.shown = false;
  negotiation->stopAwaiting();
  EXPECT_FALSE(negotiation->awaiting());
  EXPECT_FALSE(negotiation->waiting());
  EXPECT_FALSE(window.paintingHeld);
  EXPECT_EQ(window.placed, std::vector<QRect>{b});
  EXPECT_TRUE(ran);
  clock->advance(QVGeometryNegotiation::kAnswerTimeoutMs);
  EXPECT_EQ(window.sent, std::vector<QRect>{a}) << "the timeout of a hidden window's request fired";
  // Hidden, frames go straight through.
  negotiation->ask(c);
  EXPECT_FALSE(negotiation->awaiting());
  EXPECT_EQ(window.sent.back(), c);
}

// A manager that keeps the window where it stood (a tiling manager, a size it will not give) says so
// with a report of the old geometry: painted at once at the size it keeps, never asked again, never
// waited for. A maximised or full-screen window waits for no answer at all, and one made so while a
// request is out waits no longer.
TEST_F(QVGeometryNegotiationTest, AManagerThatKeepsTheSizeHoldsNothing) {
  const QRect held = window.current;
  int ran = 0;
  negotiation->ask(a);
  negotiation->whenAnswered([&] { ++ran; });
  report(held);
  EXPECT_FALSE(negotiation->awaiting()) << "waited for after the refusal";
  EXPECT_FALSE(window.paintingHeld);
  EXPECT_EQ(window.painted, std::vector<QRect>{held});
  EXPECT_EQ(ran, 1);
  clock->advance(QVGeometryNegotiation::kAnswerTimeoutMs * 2);
  EXPECT_EQ(window.sent, std::vector<QRect>{a}) << "asked again though refused";

  struct Case {
    const char* name;
    bool keptBeforeAsking;
  };
  for (const Case& t : {Case{"maximised or full screen", true}, Case{"made so while a request is out", false}}) {
    SCOPED_TRACE(t.name);
    window.events.clear();
    window.keptByManager = t.keptBeforeAsking;
    negotiation->ask(b);
    negotiation->ask(c);
    if (!t.keptBeforeAsking) {
      window.keptByManager = true;
      negotiation->stopAwaiting();
    }
    EXPECT_FALSE(negotiation->awaiting());
    EXPECT_FALSE(negotiation->waiting());
    EXPECT_FALSE(window.paintingHeld);
    EXPECT_EQ(window.current, c) << "the newest frame went";
    window.keptByManager = false;
    negotiation->ask(held);
    report(held);
  }
}

TEST_F(QVGeometryNegotiationTest, WithoutAManagerFramesGoStraightThrough) {
  negotiation->setAwaitsAnswers(false);
  negotiation->ask(a);
  negotiation->ask(b);
  EXPECT_EQ(window.sent, (std::vector<QRect>{a, b}));
  EXPECT_FALSE(negotiation->awaiting());
  EXPECT_FALSE(window.paintingHeld);
}

// The order the user sees: each step is painted at the size the manager made before the next is
// asked for; a step the manager is slow to make is painted at the timeout, and a hidden window's
// changes go straight through.
TEST_F(QVGeometryNegotiationTest, EachStepIsPaintedBeforeTheNextGoes) {
  using Events = std::vector<std::string>;
  negotiation->ask(a);
  EXPECT_EQ(window.events, (Events{"send"}));
  EXPECT_TRUE(window.paintingHeld);
  report(a);
  EXPECT_EQ(window.events, (Events{"send", "paint"}));
  EXPECT_FALSE(window.paintingHeld);

  window.events.clear();
  negotiation->ask(b);
  negotiation->ask(c);
  report(b);
  report(c);
  EXPECT_EQ(window.events, (Events{"send", "paint", "send", "paint"}));

  window.events.clear();
  negotiation->ask(a);
  clock->advance(QVGeometryNegotiation::kAnswerTimeoutMs);
  EXPECT_EQ(window.events, (Events{"send", "paint"})) << "a silent manager holds the paint no longer than the timeout";
  EXPECT_FALSE(window.paintingHeld);
  report(a);
  clock->advance(QVGeometryNegotiation::kLateReportMs);

  window.events.clear();
  negotiation->ask(b);
  window.shown = false;
  negotiation->stopAwaiting();
  EXPECT_FALSE(window.paintingHeld);
  negotiation->ask(c);
  EXPECT_EQ(window.events, (Events{"send", "send"}));
}

// A manager applies new limits to the window it holds: while a request is out they take in the size
// it holds the window at, the size asked for and the one waiting; once answered they bind again.
TEST_F(QVGeometryNegotiationTest, LimitsKeepTheHeldSizeWhileARequestIsOut) {
  const QSize held = window.current.size();
  negotiation->ask(b);
  negotiation->ask(c);
  QSize min(250, 180), max(260, 190);
  negotiation->widenLimits(min, max, {});
  EXPECT_EQ(min, held) << "the manager would grow the window it holds to the minimum";
  EXPECT_EQ(max, c.size()) << "the waiting frame is cut by the maximum";

  report(b);
  report(c);
  QSize boundMin(250, 180), boundMax(260, 190);
  negotiation->widenLimits(boundMin, boundMax, {});
  EXPECT_EQ(boundMin, QSize(250, 180));
  EXPECT_EQ(boundMax, QSize(260, 190));
}

}  // namespace
