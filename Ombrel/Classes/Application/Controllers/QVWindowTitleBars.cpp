/*
 * Builds and updates the title bars of the main window and the open screen. `menu_` holds the menu
 * last passed to `create` or `setMenu`, so each bar that `make` builds gets it. `itemsMenu_` is
 * created lazily with `host_.target`. `visible` prefers the open screen's loaded bar over the
 * window's. `exportStateChanged` always removes the Export submenus and then adds them back only
 * in state 1 outside plug-in mode.
 */
#include "Ombrel/Classes/Application/Controllers/QVWindowTitleBars.h"

#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "Ombrel/Classes/Application/OpenScreen/QVOpenView.h"
#include "Ombrel/Classes/Application/OpenScreen/QVOpenViewController.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"

QVMenu* QVWindowTitleBars::itemsMenu() { return itemsMenuShared().get(); }

const std::shared_ptr<QVMenu>& QVWindowTitleBars::itemsMenuShared() {
  // Created on the first call; later calls return the same menu.
  if (!itemsMenu_) itemsMenu_ = QVMenuController::solvaneTitleBarMenuWithTarget(host_.target);
  return itemsMenu_;
}

QVSolvaneTopBarView* QVWindowTitleBars::make() {
  // Reads `menu_`, so the bar only has the right menu after `create` or `setMenu` has stored one.
  auto* bar = QVSolvaneTopBarView::topBarWithMenu(menu_);
  bar->setTitle("Solvane");
  // Type 0 is used while no photos are open.
  bar->setImportButtonType(host_.photosOpen() ? QVUIStyle::importButtonType() : 0);
  bar->setEnableImportMoreButton(true);
  bar->setDelegate(host_.delegate());
  return bar;
}

QVSolvaneTopBarView* QVWindowTitleBars::visible(QVSolvaneWindow* window, QVOpenViewController* open) {
  if (open && open->isViewLoaded()) {
    // Either cast fails when the view or its bar is of another type, and the code then falls back
    // to the window's bar.
    if (auto* view = dynamic_cast<QVOpenView*>(open->view())) {
      if (auto* bar = dynamic_cast<QVSolvaneTopBarView*>(view->titleBarView())) return bar;
    }
  }
  return window ? window->titleBarView() : nullptr;
}

QVSolvaneTopBarView* QVWindowTitleBars::create(QVSolvaneWindow* window, QVOpenViewController* open,
                                               std::shared_ptr<QMenu> menu) {
  // Stored before `make`, which reads it.
  menu_ = std::move(menu);
  auto* bar = make();
  // Only the window's bar gets the dark background; the open screen's bar, made separately below,
  // keeps its own.
  bar->setBackgroundColor(QVUIStyle::darkColor());
  window->setTitleBarView(bar);
  if (open) open->insertTitleBarView(make());
  return bar;
}

void QVWindowTitleBars::setMenu(QVSolvaneWindow* window, QVOpenViewController* open, std::shared_ptr<QMenu> menu) {
  // Without a window, `menu_` stays unchanged too.
  if (!window) return;
  // Copied here because `menu` is used again below and only moved at its last use.
  menu_ = menu;
  if (open && open->mainView()) {
    if (auto* bar = dynamic_cast<QVSolvaneTopBarView*>(open->mainView()->titleBarView())) bar->setTopBarMenu(menu);
  }
  if (auto* bar = window->titleBarView()) {
    bar->setTopBarMenu(std::move(menu));
  } else {
    // No bar on the window yet, so `create` builds both bars with this menu.
    create(window, open, std::move(menu));
  }
}

void QVWindowTitleBars::showMode(QVSolvaneWindow* window, int64_t mode) {
  if (auto* bar = window ? window->titleBarView() : nullptr) {
    bar->setImportButtonType(mode == 0 ? 0 : QVUIStyle::importButtonType());
    bar->setEnableImportMoreButton(QVMenuController::isImportExportMenuEnabled());
  }
}

void QVWindowTitleBars::removeExportSubmenus() {
  QVMenuController::deleteExportSubmenuFromFileMenu();
  QVMenuController::deleteExportSubmenuFromMenu(itemsMenu());
}

void QVWindowTitleBars::exportStateChanged(uint64_t state, bool pluginMode) {
  // Removing first means that entering state 1 again does not add a second copy of the submenus.
  removeExportSubmenus();
  if (state != 1 || pluginMode) return;
  QVMenuController::addExportSubmenuToFileMenuWithTarget(host_.target);
  QVMenuController::addExportSubmenuToMenu(itemsMenu(), host_.target);
}
