/*
 * Runs the export screen of plug-in mode. An apply or cancel notification, or the begin view's
 * button, starts or cancels the export of the host's images through the export manager, which this
 * screen uses as a QVPluginController. The title above the progress view names the host
 * application that the mode manager reports. That title is set again whenever the views are
 * prepared for an export. Finishing the export hands the end of the run to the controller's
 * cancelPlugin.
 */
#include "Ombrel/Classes/Application/PluginMode/QVPluginExportViewController.h"

#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "Ombrel/Classes/Business/QVApp.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/Log.h"

QVPluginExportViewController::QVPluginExportViewController(QVPluginExportLayoutDelegate* layoutDelegate)
    : layoutDelegate_(layoutDelegate) {}

QVPluginExportViewController::~QVPluginExportViewController() = default;

void QVPluginExportViewController::viewDidLoad() {
  QVExportViewController::viewDidLoad();
  auto& center = qv::NotificationCenter::defaultCenter();
  // Apply can arrive from this notification or from the begin view's button; both paths go through
  // the checks in onApply.
  applyToken_ =
      center.addObserver(kQVApplyPluginNotificationName, nullptr, [this](const qv::Notification&) { onApply(); });
  cancelToken_ =
      center.addObserver(kQVCancelPluginNotificationName, nullptr, [this](const qv::Notification&) { onCancel(); });
  updateHostTitle();
}

std::shared_ptr<QVPluginController> QVPluginExportViewController::pluginController() {
  return std::dynamic_pointer_cast<QVPluginController>(exportManager());
}

void QVPluginExportViewController::updateHostTitle() {
  // When the export manager is not a QVPluginController, there is no owner to ask, so the title
  // uses the text for an unknown owner.
  const int32_t owner = pluginController() ? pluginController()->modeManager().pluginOwner() : kQVPluginOwnerUnknown;
  QVLabel* title = exportInProgressView()->titleLabel();
  title->setTitle(qv::QVSLocalization::localizedStringForKey(QVPluginScreenRules::hostTitle(owner)));
  title->setSpacing(2.0);
}

QVExportBeginView* QVPluginExportViewController::makeBeginView(uint64_t, bool) {
  auto manager = exportManager();
  // The layout delegate picks the overlay elements for the number of host images; with no
  // delegate, the view gets the button and the slider.
  const uint64_t elements =
      layoutDelegate_ ? layoutDelegate_->overlayElementsLayoutWithPathsCount(manager ? manager->paths().size() : 0)
                      : (kQVPluginElementButton | kQVPluginElementSlider);
  auto* view = QVMake<QVPluginSingleExportView>(elements);
  view->setActionHandler([this] { onApply(); });
  return view;
}

void QVPluginExportViewController::onApply() {
  QVLogInfo("plug-in: apply");
  // The screen rules can refuse a start in the current state or while an export runs, so a
  // repeated apply does not begin a second export.
  if (!QVPluginScreenRules::shouldStartExport(currentState(), QVApp::exporting())) return;
  auto manager = exportManager();
  if (!manager || manager->paths().empty()) {
    QVLogInfo("plug-in: no host images, nothing to export");
    return;
  }
  // Type 0 is the same type that the controller's exportImages uses.
  beginExport(manager->paths(), 0, manager);
}

void QVPluginExportViewController::onCancel() {
  QVLogInfo("plug-in: cancel");
  cancelExport();
}

void QVPluginExportViewController::prepareViewsForExport(uint64_t type, uint64_t filesCount) {
  QVExportViewController::prepareViewsForExport(type, filesCount);
  updateHostTitle();
}

void QVPluginExportViewController::finishExport() {
  // The controller stops the image work and quits the application kQVPluginExitDelay seconds
  // later; without a plug-in controller nothing happens.
  if (auto controller = pluginController()) controller->cancelPlugin();
}
