/*
 * Builds and runs the install screen for two host plug-ins. Each has a row with the host's name, a
 * status text with an installed icon, a spinner and an install button, and a Done button sits
 * below the rows. The controls are placed by hand, measured from the top, on every constraint
 * pass. When the view appears, the controller registers once with the installer and starts the
 * installer's asynchronous checks. Each installer change names a key path, which picks the row;
 * that row is then refreshed on the main thread from the installer's current state.
 */
#include "Ombrel/Classes/Application/PluginMode/QVPluginInstallViewController.h"

#include <QPointer>

#include "Ombrel/Classes/Application/Common/QVWindowText.h"
#include "Ombrel/Classes/Application/Services/QVTextAdditions.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Helpers/QVSolvaneHelpers.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVArtwork.h"
#include "QVAppKit/QVCommonUISamples.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVImageView.h"
#include "QVAppKit/QVLabel.h"
#include "QVAppKit/QVLoadingSpinnerView.h"
#include "QVAppKit/QVSpringButton.h"
#include "QVPlatform/Localization.h"

namespace {


constexpr double kInstallMargin = 30;
constexpr double kRowHeight = 36;
constexpr double kButtonWidth = 110;
constexpr double kIconSize = 16;
constexpr double kSpinnerSize = 26;

// Places a view by its rectangle from the top left inside a parent of height `height`.
void placeFromTop(QVBasicView* view, double x, double yFromTop, double width, double height, double parentHeight) {
  view->setFrame(CGRectMake(x, parentHeight - yFromTop - height, width, height));
}

}  // namespace

QVPluginInstallViewController::QVPluginInstallViewController(std::shared_ptr<QVSolvanePluginsInstaller> installer)
    : installer_(installer ? std::move(installer) : QVSolvanePluginsInstaller::sharedInstaller()) {}

QVPluginInstallViewController::~QVPluginInstallViewController() {
  *alive_ = false;
  // The token exists only after viewWillAppear has run, so a controller that never appeared has
  // nothing to remove.
  if (observerToken_) installer_->removeObserver(observerToken_);
}

void QVPluginInstallViewController::viewDidLoad() {
  QVViewControllerWithoutNib::viewDidLoad();
  QVView* root = mainView();
  const QFont buttonFont = QVFonts::fontWithName("SF Pro Display Medium", 14);

  headingLabel_ = QVMake<QVLabel>();
  headingLabel_->setFont(QVFonts::fontWithName("SFProDisplay-Semibold", 18));
  headingLabel_->setTitleColor(Qt::white);
  headingLabel_->setTitle(L("Plug-ins for your photo applications"));
  headingLabel_->setAlignment(0);
  root->addSubview(headingLabel_);

  auto makeName = [&](const char* name) {
    auto* label = QVMake<QVLabel>();
    label->setFont(QVFonts::fontWithName("SF Pro Display", 15));
    label->setTitleColor(Qt::white);
    label->setTitle(L(name));
    label->setAlignment(0);
    root->addSubview(label);
    return label;
  };
  psNameLabel_ = makeName("Adobe Photoshop");
  lrNameLabel_ = makeName("Adobe Lightroom");

  // The type is captured by value, so each row's button reports its own plug-in type to
  // pluginButtonClicked.
  auto makePack = [&](int64_t type, QVLabel* host) {
    QVPluginInstallUIPack pack;
    pack.statusTitle = QVMake<QVLabel>();
    pack.statusTitle->setFont(QVFonts::fontWithName("SF Pro Display", 14));
    pack.statusTitle->setAlignment(0);
    root->addSubview(pack.statusTitle);
    pack.icon = QVMake<QVImageViewInteractable>();
    pack.icon->setImage(
        QVArtwork::imageNamed("plugin_installed_icon", CGSizeMake(kIconSize, kIconSize), QVUIStyle::themeColor()));
    root->addSubview(pack.icon);
    pack.spinnerView = QVMake<QVLoadingSpinnerView>();
    root->addSubview(pack.spinnerView);
    pack.installButton = QVCommonUISamples::roundedSpringButtonWithTitle(
        L("Install"), buttonFont, Qt::white, QVUIStyle::themeColor(), root,
        [this, type](QObject*, QVTitledButton*) { pluginButtonClicked(type); });
    root->addSubview(pack.installButton);
    // Both rows' buttons have one title: each tells a screen reader the application it is for and the
    // row's status ("Adobe Photoshop, Not Installed"), where Orca said "Install push button" twice.
    QPointer<QVLabel> name = host, status = pack.statusTitle;
    // The QPointer guards let a label that has already been deleted contribute an empty part
    // instead of being read.
    QVAccessibility::describe(pack.installButton, {.description = [name, status] {
                                return (name ? name->title().value_or("") : "") + ", " +
                                       (status ? status->title().value_or("") : "");
                              }});
    return pack;
  };
  psUIPack_ = makePack(kQVPluginTypePhotoshop, psNameLabel_);
  lrUIPack_ = makePack(kQVPluginTypeLightroom, lrNameLabel_);

  cancelButton_ =
      QVCommonUISamples::roundedSpringButtonWithTitle(L("Done"), buttonFont, Qt::white, QColor(59, 59, 59), root,
                                                      [this](QObject*, QVTitledButton*) { onCancelButton(); });
  root->addSubview(cancelButton_);
  // The layout runs on each constraint pass, so the rows and the Done button follow the root
  // view's size.
  root->addConstraint([this] { layoutContent(); });
  initUI();
}

void QVPluginInstallViewController::layoutContent() {
  QVView* root = mainView();
  const double width = root->width(), height = root->height();
  // Buttons are right-aligned: with a width of 500, buttonX = 500 - 30 - 110 = 360.
  const double buttonX = width - kInstallMargin - kButtonWidth;
  placeFromTop(headingLabel_, kInstallMargin, 22, width - 2 * kInstallMargin, 28, height);
  // Row tops sit 66 and 112 from the top, each row 36 high, which leaves a gap of 10 between the
  // rows.
  const double rows[2] = {66, 112};
  QVLabel* names[2] = {psNameLabel_, lrNameLabel_};
  const QVPluginInstallUIPack* packs[2] = {&psUIPack_, &lrUIPack_};
  for (int i = 0; i < 2; ++i) {
    const double y = rows[i];
    placeFromTop(names[i], kInstallMargin, y, 190, kRowHeight, height);
    // The icon is centred in its row: (36 - 16) / 2 puts it 10 below the row top. The status text
    // starts 8 to the right of the icon, at x = 230 + 16 + 8 = 254.
    placeFromTop(packs[i]->icon, 230, y + (kRowHeight - kIconSize) / 2, kIconSize, kIconSize, height);
    placeFromTop(packs[i]->statusTitle, 230 + kIconSize + 8, y, 130, kRowHeight, height);
    // The spinner is centred vertically, (36 - 26) / 2 = 5 below the row top, and ends 12 to the
    // left of the button.
    placeFromTop(packs[i]->spinnerView, buttonX - kSpinnerSize - 12, y + (kRowHeight - kSpinnerSize) / 2, kSpinnerSize,
          kSpinnerSize, height);
    placeFromTop(packs[i]->installButton, buttonX, y, kButtonWidth, kRowHeight, height);
  }
  // The Done button is 34 high and its bottom sits 20 above the root view's bottom edge.
  placeFromTop(cancelButton_, buttonX, height - 20 - 34, kButtonWidth, 34, height);
}

void QVPluginInstallViewController::initUI() {
  // Both rows start from the unknown status, which leaves the buttons disabled and dimmed until
  // the installer reports.
  updateUIForPluginType(kQVPluginTypePhotoshop, kQVPluginStatusUnknown, psUIPack_);
  updateUIForPluginType(kQVPluginTypeLightroom, kQVPluginStatusUnknown, lrUIPack_);
}

void QVPluginInstallViewController::setLaunchInfo(const QVPluginLaunchInfo& info) {
  // An unchanged launch info is not passed to the installer again.
  if (info == launchInfo_) return;
  launchInfo_ = info;
  installer_->setLaunchInfo(info);
}

void QVPluginInstallViewController::viewWillAppear() {
  // Loading the view here makes sure the rows exist before any installer change tries to update
  // them.
  view();
  // The observer is registered only once, however many times the view appears; the weak reference
  // keeps a callback from reaching this controller once alive_ is gone.
  if (!observerToken_) {
    std::weak_ptr<bool> alive = alive_;
    observerToken_ = installer_->addObserver([this, alive](const std::string& keyPath) {
      if (alive.lock()) observeValueForKeyPath(keyPath);
    });
  }
  installer_->checkAndUpdatePluginsAsync();
  installer_->validateLightroomInstallStatusAsync();
  installer_->validatePhotoshopInstallStatusAsync();
}

void QVPluginInstallViewController::observeValueForKeyPath(const std::string& keyPath) {
  // The row is chosen by a substring of the key path, with photoshop checked first. A key path
  // naming neither host gives 0, for which there is no row and so no update.
  const int64_t type = keyPath.find("photoshop") != std::string::npos   ? kQVPluginTypePhotoshop
                       : keyPath.find("lightroom") != std::string::npos ? kQVPluginTypeLightroom
                                                                        : 0;
  std::weak_ptr<bool> alive = alive_;
  QVDispatchOnMainThread([this, alive, type] {
    if (!alive.lock()) return;
    // Read on the main thread, so the controls show the installer's latest state.
    if (auto pack = uiPackForPluginType(type)) updateUIForPluginType(type, pluginStatusForType(type), *pack);
  });
}

int64_t QVPluginInstallViewController::pluginStatusForType(int64_t type) const {
  if (type == kQVPluginTypePhotoshop) {
    // A running installation takes precedence over the installed state, so the row shows the
    // spinner while the plug-in is installing, even over an earlier install. Any type other than
    // the two hosts reads as not installed.
    if (installer_->isPhotoshopInstallationExecuting()) return kQVPluginStatusInstalling;
    return installer_->isPhotoshopPluginInstalled() ? kQVPluginStatusInstalled : kQVPluginStatusNotInstalled;
  }
  if (type == kQVPluginTypeLightroom) {
    if (installer_->isLightroomInstallationExecuting()) return kQVPluginStatusInstalling;
    return installer_->isLightroomPluginInstalled() ? kQVPluginStatusInstalled : kQVPluginStatusNotInstalled;
  }
  return kQVPluginStatusNotInstalled;
}

// The pack is returned as a copy, but its members point at the same controls, so updating the copy
// changes the visible row.
std::optional<QVPluginInstallUIPack> QVPluginInstallViewController::uiPackForPluginType(int64_t type) const {
  if (type == kQVPluginTypePhotoshop) return psUIPack_;
  if (type == kQVPluginTypeLightroom) return lrUIPack_;
  return std::nullopt;
}

void QVPluginInstallViewController::updateUIForPluginType(int64_t, int64_t status, const QVPluginInstallUIPack& pack) {
  const bool installed = status == kQVPluginStatusInstalled;
  const bool installing = status == kQVPluginStatusInstalling;
  // The button works only in the installed or the not-installed state; while installing, or in any
  // other status, it is disabled and shown at 0.3 alpha.
  const bool enabled = status == kQVPluginStatusInstalled || status == kQVPluginStatusNotInstalled;
  pack.installButton->setTitle(L(installed ? "Uninstall" : "Install"));
  pack.installButton->setEnabled(enabled);
  pack.installButton->setAlpha(enabled ? 1.0 : 0.3);
  pack.statusTitle->setTitle(L(installed ? "Installed" : "Not Installed"));
  // The description is rebuilt from the status title, so this call has to follow setTitle for a
  // screen reader to hear the new status.
  QVAccessibility::descriptionChanged(pack.installButton);
  pack.statusTitle->setTitleColor(installed ? QVUIStyle::themeColor() : QColor(Qt::white));
  pack.icon->setHidden(!installed);
  pack.spinnerView->setHidden(!installing);
  if (installing) {
    pack.spinnerView->startAnimating();
  } else {
    pack.spinnerView->stopAnimating();
  }
}

void QVPluginInstallViewController::pluginButtonClicked(int64_t type) {
  // Any type other than the two hosts does nothing.
  if (type == kQVPluginTypePhotoshop) installer_->installPhotoshopPlugin();
  if (type == kQVPluginTypeLightroom) installer_->installLightroomPlugin();
}

void QVPluginInstallViewController::onCancelButton() {
  // Without a delegate, Done has no effect.
  if (delegate_) delegate_->pluginInstallViewControllerDidClickFinish(this);
}
