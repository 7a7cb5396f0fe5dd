#include "QVAppKit/QVGuard.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "QVAppKit/QVView.h"

namespace {

struct Seen {
  bool guard = false;   // what the guard hands out
  bool object = false;  // whether the QObject is still there at all
};

// A view that reports from its own destructor's body.
class ReportingView : public QVView {
 public:
  using QVView::QVView;
  ~ReportingView() override { report(); }
  std::function<void()> report;
};

// A child widget reporting from its destructor, which runs inside ~QWidget of its parent: the
// parent is then a plain QWidget, no longer a view.
class ReportingChild : public QWidget {
 public:
  ReportingChild(QWidget* parent, std::function<void()> report) : QWidget(parent), report_(std::move(report)) {}
  ~ReportingChild() override { report_(); }

 private:
  std::function<void()> report_;
};

TEST(QVGuard, LetsGoOnceTheObjectIsNoLongerOfItsClass) {
  auto* view = QVMake<ReportingView>(CGRectMake(0, 0, 10, 10));
  const QVGuard<QVView> guard(view);
  const QPointer<QObject> object(view);
  std::map<std::string, Seen> seen;
  auto look = [&](const std::string& moment) { seen[moment] = {guard.data() != nullptr, !object.isNull()}; };
  view->report = [&] { look("in its own destructor"); };
  new ReportingChild(view, [&] { look("while its base deletes its children"); });
  look("alive");
  delete view;
  look("deleted");

  const std::map<std::string, Seen> expected = {
      {"alive", {true, true}},
      {"in its own destructor", {true, true}},
      {"while its base deletes its children", {false, true}},
      {"deleted", {false, false}},
  };
  for (const auto& [moment, want] : expected) {
    ASSERT_TRUE(seen.count(moment)) << moment;
    EXPECT_EQ(seen[moment].guard, want.guard) << moment;
    EXPECT_EQ(seen[moment].object, want.object) << moment;
  }
}

}  // namespace
