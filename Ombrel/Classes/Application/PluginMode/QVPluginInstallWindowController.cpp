/*
 * Shows the plug-in install view in its own window. The constructor builds the view controller
 * with the given installer, which becomes the shared installer when none is given. It titles the
 * window, lets Escape close it, makes itself the view's delegate and passes the launch info on.
 * show runs the view's appear step first, so the status checks start before the window is shown.
 */
#include "Ombrel/Classes/Application/PluginMode/QVPluginInstallWindowController.h"

#include "QVAppKit/QVCloseOnEscape.h"

QVPluginInstallWindowController::QVPluginInstallWindowController(QVPluginLaunchInfo launchInfo,
                                                                 std::shared_ptr<QVSolvanePluginsInstaller> installer)
    : QVWindowController(false), launchInfo_(std::move(launchInfo)), installer_(std::move(installer)) {
  createCurrentVC();
  window()->setWindowTitle(QStringLiteral("Install Plug-ins"));
  // Closed by Escape as by Done.
  QVCloseOnEscape(window());
  installViewController()->setDelegate(this);
  installViewController()->setLaunchInfo(launchInfo_);
}

QVWindowController::ViewControllerMaker QVPluginInstallWindowController::viewControllerClass() const {
  return [installer = installer_] { return std::make_unique<QVPluginInstallViewController>(installer); };
}

void QVPluginInstallWindowController::show() {
  installViewController()->viewWillAppear();
  QVWindowController::show();
}
