#pragma once
// The main window's title bars and the menus wired to them: the window's own bar, the open
// screen's (it shows its own in mode 0), the bar's menu of its own items (import more, start over,
// export) and the Export submenus in it and in the File menu while a photo may be exported.
//
// Main thread only.
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "QVAppKit/QVSolvaneTopBarView.h"

class QMenu;
class QVMenu;
class QVMenuResponder;
class QVOpenViewController;
class QVSolvaneWindow;

class QVWindowTitleBars {
 public:
  struct Host {
    QVMenuResponder* target = nullptr;  // the menus' target
    std::function<std::weak_ptr<QVSolvaneTopBarViewDelegate>()> delegate;
    std::function<bool()> photosOpen;
  };
  explicit QVWindowTitleBars(Host host) : host_(std::move(host)) {}

  // The title bar's own items, made on first use.
  QVMenu* itemsMenu();
  const std::shared_ptr<QVMenu>& itemsMenuShared();
  // A new bar with the menu set last.
  QVSolvaneTopBarView* make();
  // The window's bar (and the open screen's, when it shows) with `menu`.
  QVSolvaneTopBarView* create(QVSolvaneWindow* window, QVOpenViewController* open, std::shared_ptr<QMenu> menu);
  void setMenu(QVSolvaneWindow* window, QVOpenViewController* open, std::shared_ptr<QMenu> menu);
  // The bar on screen: the open screen's own when it shows, else the window's.
  static QVSolvaneTopBarView* visible(QVSolvaneWindow* window, QVOpenViewController* open);
  // The window's bar for the screen of a mode just shown.
  static void showMode(QVSolvaneWindow* window, int64_t mode);

  void removeExportSubmenus();
  // A single-image screen entered a new state: the Export submenus while one may be exported.
  void exportStateChanged(uint64_t state, bool pluginMode);

 private:
  Host host_;
  std::shared_ptr<QVMenu> itemsMenu_;
  std::shared_ptr<QMenu> menu_;
};
