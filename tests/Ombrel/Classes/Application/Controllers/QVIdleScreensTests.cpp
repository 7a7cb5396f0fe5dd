// Each screen of the shown main window, once settled and left alone, does nothing: no paint, no
// layout asked, no call posted to its widgets. A layout that asked for another one kept the open
// screen painting a core's worth for as long as it was up.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <QApplication>
#include <cstdlib>
#include <map>
#include <typeinfo>

#include "ControllerTestSupport.h"
#include "Ombrel/Classes/Application/Export/ExportPanelTestSupport.h"
#include "Ombrel/Classes/Application/Export/QVExportBeginView.h"
#include "Ombrel/Classes/Application/SingleImage/QVExportSingleImageViewController.h"

using namespace controller_test;

namespace {

// Counts, per class, the paints, layout requests and posted calls delivered to the widgets of one
// window.
class WorkCounter : public QObject {
 public:
  explicit WorkCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~WorkCounter() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::Paint && type != QEvent::LayoutRequest && type != QEvent::MetaCall) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    ++counts[className(*widget) + (type == QEvent::Paint ? " paint" : " layout or call")];
    return false;
  }
  int total() const {
    int sum = 0;
    for (const auto& entry : counts) sum += entry.second;
    return sum;
  }
  std::string text() const {
    std::string out;
    for (const auto& [what, count] : counts) out += what + " x" + std::to_string(count) + "\n";
    return out;
  }
  std::map<std::string, int> counts;

 private:
  static std::string className(const QWidget& widget) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(widget).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(widget).name();
    std::free(name);
    return out;
  }
  QWidget* window_;
};

class IdleScreens : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    controller->window()->resize(1100, 760);
    controller->showWindow();
  }
  // Lets the screen finish what it started (transitions, fades, first paints), then counts what a
  // few seconds left alone bring.
  int workWhileLeftAlone(std::string* what) {
    export_test::pump(4);
    WorkCounter counter(controller->window());
    export_test::pump(3);
    *what = counter.text();
    return counter.total();
  }
};

}  // namespace

TEST_F(IdleScreens, NoScreenPaintsOrLaysOutWhileNothingChanges) {
  std::string what;
  EXPECT_EQ(workWhileLeftAlone(&what), 0) << "the open screen:\n" << what;

  openOne();
  EXPECT_EQ(workWhileLeftAlone(&what), 0) << "one photo:\n" << what;

  // Its export menu open.
  auto* single = dynamic_cast<QVExportSingleImageViewController*>(controller->singleScreen()->controller());
  ASSERT_NE(single, nullptr);
  single->exportViewController()->exportBeginView()->switchExportMenu();
  EXPECT_EQ(workWhileLeftAlone(&what), 0) << "the export menu open:\n" << what;

  drop({"b.jpg", "c.jpg"});
  ASSERT_EQ(controller->currentMode(), 2);
  EXPECT_EQ(workWhileLeftAlone(&what), 0) << "the gallery:\n" << what;
}
