/*
 * Makes the export-options window: the one built by the maker installed with `setMaker`, or else
 * the application's window, which forwards `showWithCompletion` to a
 * `QVBatchSettingsWindowController`.
 */
#include "Ombrel/Classes/Application/Export/QVBatchSettingsWindow.h"

#include "Ombrel/Classes/Application/ExportOptions/QVBatchSettingsWindowController.h"

namespace {

// The application's export-options window.
class QVApplicationBatchSettingsWindow : public QVBatchSettingsWindow {
 public:
  void showWithCompletion(Completion completion) override { controller_->showWithCompletion(std::move(completion)); }

 private:
  std::shared_ptr<QVBatchSettingsWindowController> controller_ = QVBatchSettingsWindowController::make();
};

QVBatchSettingsWindow::Maker& settingsWindowMaker() {
  static QVBatchSettingsWindow::Maker m;
  return m;
}

}  // namespace

std::shared_ptr<QVBatchSettingsWindow> QVBatchSettingsWindow::make() {
  // An empty maker falls back to the application window, so calling `setMaker` with an empty
  // function restores the default.
  if (const auto& m = settingsWindowMaker()) return m();
  return std::make_shared<QVApplicationBatchSettingsWindow>();
}

void QVBatchSettingsWindow::setMaker(Maker m) { settingsWindowMaker() = std::move(m); }
