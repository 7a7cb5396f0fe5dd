#include "Ombrel/Classes/Application/Menus/QVMenu.h"

#include <QApplication>
#include <QWindow>

#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "Ombrel/Classes/Application/Menus/QVMenuShortcuts.h"
#include "QVPlatform/Localization.h"

QVMenuItem::QVMenuItem(const std::string& title, QVMenuAction action, const std::string& keyEquivalent, QObject* parent)
    : QAction(parent), action_(action) {
  setTitle(title);
  setKeyEquivalent(keyEquivalent);
  // Each command is done once a press. A key held past the repeat delay (or a release that reaches a
  // busy program late, as the server then repeats it) would run it again and again: F11 turned full
  // screen on and off, and a second press could end where the first began.
  setAutoRepeat(false);
  connect(this, &QAction::triggered, this, [this](bool checked) {
    // Qt flips a check mark before it reports the click; the responder decides the state instead.
    if (isCheckable()) setChecked(!checked);
    performAction();
  });
}

void QVMenuItem::setTitle(const std::string& titleKey) {
  titleKey_ = titleKey;
  setText(QString::fromStdString(qv::QVSLocalization::localizedStringForKey(titleKey, "LocalizedMenuItem")));
}

void QVMenuItem::setKeyEquivalent(const std::string& key) {
  keyEquivalent_ = key;
  applyShortcut();
}

void QVMenuItem::setTag(int64_t tag) {
  tag_ = tag;
  applyShortcut();
}

void QVMenuItem::applyShortcut() {
  const QList<QKeySequence> standard = QVMenuShortcuts::keysForTag(tag_);
  if (!standard.isEmpty()) {
    setShortcuts(standard);
    return;
  }
  setShortcut(keyEquivalent_.empty() ? QKeySequence()
                                     : QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(keyEquivalent_)));
}

void QVMenuItem::setState(int64_t state) {
  setCheckable(true);
  setChecked(state != 0);
}

QVMenuResponder* QVMenuItem::effectiveTarget() const { return target_ ? target_ : QVMenuController::firstResponder(); }

bool QVMenuItem::performAction() {
  QVMenuResponder* responder = effectiveTarget();
  if (!responder || !action_) return false;
  (responder->*action_)(this);
  return true;
}

QVMenu::QVMenu(const std::string& title, QWidget* parent) : QMenu(parent) {
  setTitle(title);
  // A submenu is a popup of the menu that opens it. Left to Qt, its window is transient for its owner
  // widget's window (the title bar's menu borrows the items of menus that are never shown), and a
  // Wayland compositor takes a popup whose parent is not the topmost open popup for a protocol error
  // (weston has aborted on it). The menu open at this moment is the one that opens this one.
  connect(this, &QMenu::aboutToShow, this, [this] {
    auto* opener = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!opener || opener == this || !opener->windowHandle()) return;
    winId();  // the window is made now, so that its parent is set before it is shown
    if (windowHandle()) windowHandle()->setTransientParent(opener->windowHandle());
  });
}

void QVMenu::setTitle(const std::string& titleKey) {
  titleKey_ = titleKey;
  QMenu::setTitle(QString::fromStdString(qv::QVSLocalization::localizedStringForKey(titleKey, "LocalizedMenuTitle")));
}

std::vector<QVMenuItem*> QVMenu::items() const {
  std::vector<QVMenuItem*> out;
  for (QAction* action : actions()) {
    if (auto* item = dynamic_cast<QVMenuItem*>(action)) out.push_back(item);
  }
  return out;
}

QVMenuItem* QVMenu::itemWithTag(int64_t tag) const {
  for (QVMenuItem* item : items()) {
    if (item->tag() == tag) return item;
  }
  return nullptr;
}

int64_t QVMenu::indexOfItemWithTag(int64_t tag) const {
  const auto list = actions();
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (auto* item = dynamic_cast<QVMenuItem*>(list[i]); item && item->tag() == tag) return i;
  }
  return -1;
}

QVMenuItem* QVMenu::addSubmenuItem(const std::string& title, int64_t tag, QVMenu* submenu) {
  auto* item = new QVMenuItem(title, nullptr, {}, this);
  item->setTag(tag);
  item->setMenu(submenu);
  addAction(item);
  return item;
}

QVMenuItem* QVMenu::addItem(const std::string& title, int64_t tag, QVMenuAction action, const std::string& key) {
  auto* item = new QVMenuItem(title, action, key, this);
  item->setTag(tag);
  addAction(item);
  return item;
}

void QVMenu::insertItemAtIndex(QAction* item, int64_t index) {
  const auto list = actions();
  if (index < 0 || index >= list.size()) {
    addAction(item);
  } else {
    insertAction(list[index], item);
  }
}
