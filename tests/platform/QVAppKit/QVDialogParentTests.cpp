#include "QVAppKit/QVDialogParent.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcutEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "MouseTestSupport.h"
#include "QVAppKit/QVDisplayKind.h"

// A dialog must come over the window the user faces: a window of ours that stays on top (the
// gallery's quick preview) would cover one given the main window; a question asked from a dialog
// comes over that dialog.
TEST(QVDialogParent, ADialogComesOverTheModalDialogThenAWindowThatStaysOnTop) {
  QWidget main;
  main.resize(400, 300);
  main.show();
  EXPECT_EQ(QVWindowForDialog(&main), &main) << "nothing else shown";

  auto* preview = new QWidget(&main, Qt::Tool | Qt::FramelessWindowHint);
  preview->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  preview->resize(200, 150);
  preview->show();
  QApplication::processEvents();
  EXPECT_EQ(QVWindowForDialog(&main), preview);
  EXPECT_EQ(QVWindowForDialog(nullptr), preview);

  // Dropped to the normal level (the application went to the background): no longer in the way.
  preview->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, false);
  main.activateWindow();
  QApplication::processEvents();
  EXPECT_EQ(QVWindowForDialog(nullptr), QApplication::activeWindow());
  EXPECT_NE(QVWindowForDialog(&main), preview);
  preview->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, true);

  // A dialog up, modal: the next question comes over it.
  QDialog dialog(preview);
  dialog.setWindowModality(Qt::WindowModal);
  dialog.open();
  QApplication::processEvents();
  EXPECT_EQ(QVWindowForDialog(&main), &dialog);
  dialog.close();
  QApplication::processEvents();

  preview->hide();
  QApplication::processEvents();
  EXPECT_NE(QVWindowForDialog(&main), preview) << "a hidden window carries nothing";
}

// A window asking that is no longer shown (a popup that has closed, which the application still took
// for its active window under Wayland) carries nothing: the question comes over the window it stood
// over, else over a window of ours that is shown; never into the hidden one, unseen while it holds
// every key and press.
TEST(QVDialogParent, AQuestionAskedFromAClosedWindowComesOverAShownOne) {
  QWidget main;
  main.resize(400, 300);
  main.show();
  auto* popup = new QWidget(&main, Qt::ToolTip);
  popup->resize(200, 150);
  QWidget feedback(nullptr, Qt::Window | Qt::FramelessWindowHint);
  feedback.resize(200, 150);
  for (QWidget* closed : {popup, &feedback}) {
    closed->show();
    QApplication::processEvents();
    closed->hide();
    QApplication::processEvents();
    // No active window to go by, as after the popup closed.
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(QVWindowForDialog(closed), &main) << closed->windowType();
  }
}

// A dialog run inside its window (where windows cannot be placed): over the window's middle, the keys
// on its default button, and while it runs nothing else of the window takes a press, a key or a
// shortcut; the window's own delivery and the dialog's buttons still work, and it answers as exec.
TEST(QVDialogParent, ADialogRunInsideItsWindowIsCentredTakesTheKeysAndHoldsTheRestBack) {
  QWidget window;
  window.resize(600, 400);
  auto* outside = new QPushButton(QStringLiteral("Outside"), &window);
  outside->setGeometry(10, 10, 100, 30);
  int outsideClicks = 0;
  QObject::connect(outside, &QPushButton::clicked, [&] { ++outsideClicks; });
  auto* shortcut = new QAction(&window);
  shortcut->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
  window.addAction(shortcut);
  int shortcuts = 0;
  QObject::connect(shortcut, &QAction::triggered, [&] { ++shortcuts; });
  window.show();
  QApplication::processEvents();

  QDialog dialog;
  auto* layout = new QHBoxLayout(&dialog);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  layout->addWidget(cancel);
  layout->addWidget(ok);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

  auto click = [](QWidget* button) {
    mouse_test::press(button, QPointF(5, 5));
    mouse_test::release(button, QPointF(5, 5));
  };
  bool checked = false;
  QTimer::singleShot(0, [&] {
    checked = true;
    EXPECT_EQ(dialog.parentWidget(), &window);
    EXPECT_FALSE(dialog.isWindow());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NEAR(dialog.geometry().center().x(), window.rect().center().x(), 1);
    EXPECT_NEAR(dialog.geometry().center().y(), window.rect().center().y(), 1);
    EXPECT_EQ(QApplication::focusWidget(), ok);
    click(outside);
    EXPECT_EQ(outsideClicks, 0) << "a press outside the dialog is held back";
    QShortcutEvent event(shortcut->shortcut(), 0);
    QApplication::sendEvent(shortcut, &event);
    EXPECT_EQ(shortcuts, 0) << "the window's shortcut is held back";
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &returnKey);
  });
  EXPECT_EQ(QVExecInsideWindow(dialog, outside), QDialog::Accepted) << "Return on the default button";
  EXPECT_TRUE(checked);
  EXPECT_FALSE(dialog.isVisible());
  click(outside);
  EXPECT_EQ(outsideClicks, 1) << "once answered, the window takes presses again";
}

// A dialog opened inside a window without waiting sits in its middle, takes the window's style (its
// buttons widened to their titles with the style sheet's padding: "Quit Anyway" was cut at both ends),
// keeps the rest of the window from the keys until it answers, and answers through `finished`.
TEST(QVDialogParent, ADialogOpenedInsideAWindowFitsItsButtonsAndHoldsTheWindowUntilItAnswers) {
  QWidget window;
  window.resize(800, 600);
  window.setStyleSheet(QStringLiteral("QPushButton { padding: 4px 30px; font-size: 15px; }"));
  auto* behind = new QPushButton(QStringLiteral("Behind"), &window);
  int behindClicks = 0;
  QObject::connect(behind, &QPushButton::clicked, [&] { ++behindClicks; });
  window.show();
  auto* dialog = new QDialog();
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QHBoxLayout(dialog);
  auto* quit = new QPushButton(QStringLiteral("Quit Anyway"));
  layout->addWidget(quit);
  QObject::connect(quit, &QPushButton::clicked, dialog, &QDialog::accept);
  int answered = -1;
  QObject::connect(dialog, &QDialog::finished, [&](int result) { answered = result; });
  QVOpenInsideWindow(*dialog, &window);
  QApplication::processEvents();
  EXPECT_EQ(dialog->parentWidget(), &window);
  EXPECT_NEAR(dialog->geometry().center().x(), window.width() / 2, 2);
  const int title = quit->fontMetrics().horizontalAdvance(quit->text());
  EXPECT_GE(quit->width(), title + 2 * 30) << "the style sheet's padding on both sides of the title";
  auto space = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(behind, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(behind, &release);
  };
  space();
  EXPECT_EQ(behindClicks, 0) << "the window waits for the dialog";
  quit->click();
  QApplication::processEvents();
  EXPECT_EQ(answered, QDialog::Accepted);
  space();
  EXPECT_EQ(behindClicks, 1) << "the window takes the keys again";
}

// A dialog inside a window stands out from the window's content as a window of its own does: a
// hairline edge just outside it and a shadow below it, on a window of the dialog's own colour (it
// stood flat on the window, its edge lost against the same grey). Once answered, neither is left.
TEST(QVDialogParent, ADialogInsideAWindowHasAnEdgeAndAShadowWhileItShows) {
  const QColor grey(43, 43, 43);
  QWidget window;
  window.resize(600, 400);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, grey);
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  window.show();
  auto* dialog = new QDialog();
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setPalette(palette);
  dialog->setFixedSize(240, 120);
  auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QVOpenInsideWindow(*dialog, &window);
  QApplication::processEvents();
  const QRect at = dialog->geometry();
  ASSERT_TRUE(dialog->isVisible());
  auto look = [&] { return window.grab().toImage(); };
  auto lightness = [](const QImage& image, QPoint p) { return qGray(image.pixel(p)); };
  const QImage shown = look();
  const QPoint farAway(5, 5), leftEdge(at.left() - 1, at.center().y()), below(at.center().x(), at.bottom() + 8);
  ASSERT_EQ(QColor(shown.pixel(farAway)), grey) << "the window's own colour away from the dialog";
  EXPECT_GT(lightness(shown, leftEdge), grey.lightness()) << "a light hairline just outside the dialog";
  EXPECT_LT(lightness(shown, below), grey.lightness() - 4) << "a shadow below it";
  ok->click();
  QApplication::processEvents();
  const QImage after = look();
  EXPECT_EQ(QColor(after.pixel(leftEdge)), grey) << "no edge left once answered";
  EXPECT_EQ(QColor(after.pixel(below)), grey) << "no shadow left once answered";
}

// A window shown over another keeps its offset from it. Under Wayland, where the compositor places
// a window of its own where it likes, it goes as a popup of that window, placed by its offset from it
// (the Wayland walk sees it land over the main window); elsewhere it stays a window of its own there.
TEST(QVDialogParent, AWindowShownOverAnotherKeepsItsOffsetAndIsItsPopupUnderWayland) {
  using QVDisplayKind::Kind;
  for (Kind kind : {Kind::X11Managed, Kind::Wayland}) {
    SCOPED_TRACE(QVDisplayKind::name(kind));
    QVDisplayKind::setQuery([kind] { return kind; });
    QWidget main;
    main.setGeometry(300, 200, 600, 400);
    main.show();
    QWidget about(nullptr, Qt::Window | Qt::FramelessWindowHint);
    about.resize(200, 100);
    QVShowOverWindow(about, &main, QPoint(200, 150));
    EXPECT_TRUE(about.isVisible());
    const bool popup = kind == Kind::Wayland;
    // A popup's place is its offset from its parent (the compositor keeps the parent where it likes).
    EXPECT_EQ(about.geometry().topLeft() - (popup ? QPoint() : main.geometry().topLeft()), QPoint(200, 150));
    EXPECT_EQ(about.windowType() == Qt::ToolTip, popup);
    EXPECT_EQ(about.windowHandle()->transientParent() == main.windowHandle(), popup);
    QVDisplayKind::setQuery(nullptr);
  }
}

// Where only the main window's own extent is known (Wayland), a window over it lies within it where
// it fits, however far off the place asked; wider, it is centred across; taller, it starts at the main
// window's top, which the compositor keeps on the screen (centred, Feedback over the open screen rose
// 40 points above it, and above the screen with the window at the screen's top).
TEST(QVDialogParent, AWindowOverAnotherLiesWithinItWhereItFitsAndNeverRisesAboveIt) {
  struct Case {
    const char* what;
    QSize size, over;
    QPoint wanted, placed;
  };
  const Case cases[] = {
      {"centred, fitting", {200, 100}, {600, 400}, {200, 150}, {200, 150}},
      {"the place asked kept within", {200, 100}, {600, 400}, {10, 20}, {10, 20}},
      {"beyond the top-left", {200, 100}, {600, 400}, {-30, -50}, {0, 0}},
      {"beyond the bottom-right", {200, 100}, {600, 400}, {450, 380}, {400, 300}},
      {"as large as the window", {600, 400}, {600, 400}, {-5, 7}, {0, 0}},
      // Feedback (557 x 577 points) over the open screen's window with its shadow (508 x 496).
      {"wider and taller: centred across, from the top", {557, 577}, {508, 496}, {-24, -40}, {-24, 0}},
      {"wider only: centred across, kept within down", {800, 100}, {600, 400}, {0, 500}, {-100, 300}},
      {"taller only: kept within across, from the top", {200, 500}, {600, 400}, {700, -50}, {400, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QVOffsetOverWindow(c.size, c.over, c.wanted), c.placed);
  }
}

// Under Wayland a window taller than the one it is shown over is its popup from that window's top,
// centred across, whatever offset it was given.
TEST(QVDialogParent, APopupTallerThanItsParentStartsAtTheParentsTop) {
  QVDisplayKind::setQuery([] { return QVDisplayKind::Kind::Wayland; });
  QWidget main;
  main.resize(508, 496);
  main.show();
  QWidget feedback(nullptr, Qt::Window | Qt::FramelessWindowHint);
  feedback.resize(557, 577);
  QVShowOverWindow(feedback, &main, QPoint((508 - 557) / 2, (496 - 577) / 2));
  EXPECT_EQ(feedback.geometry().topLeft(), QPoint(-24, 0));
  QVDisplayKind::setQuery(nullptr);
}

// A window that is a child window of the main window (Export Options) shown as the main window's
// popup leaves the main window's content drawn in the main window: made native, a widget makes its
// siblings native too, and under Wayland a question shown inside the main window afterwards drew
// into a subsurface of its own that never reached the screen.
TEST(QVDialogParent, APopupOfTheMainWindowMakesNoneOfItsContentNative) {
  using QVDisplayKind::Kind;
  QVDisplayKind::setQuery([] { return Kind::Wayland; });
  QWidget main;
  main.setGeometry(300, 200, 600, 400);
  auto* content = new QWidget(&main);
  content->setGeometry(10, 10, 580, 380);
  main.show();
  QWidget options(&main, Qt::Dialog | Qt::FramelessWindowHint);
  options.resize(300, 200);
  QVShowOverWindow(options, &main, QPoint(150, 100), true);
  EXPECT_EQ(options.windowType(), Qt::ToolTip);
  ASSERT_TRUE(options.windowHandle());
  EXPECT_EQ(options.windowHandle()->transientParent(), main.windowHandle());
  EXPECT_FALSE(content->internalWinId()) << "the main window's content became a native child";
  EXPECT_FALSE(content->testAttribute(Qt::WA_NativeWindow));
  options.hide();
  auto* question = new QWidget(&main);
  question->setGeometry(150, 150, 300, 100);
  question->show();
  EXPECT_FALSE(question->internalWinId()) << "a question shown inside the main window became a native child";
  EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings)) << "Qt's rule given back";
  QVDisplayKind::setQuery(nullptr);
}

// A popup that takes keys, under Wayland: the compositor gives it no keyboard, so the keys given to
// the window under it reach the popup's focused field while it shows, Tab moves within the popup and
// Escape reaches the popup's window; none reach the window under it. Meanwhile the popup is the
// active window, its first field focused as a window manager's activation focuses it (nothing
// activated it before: typed letters went to the popup itself, lost, and no field showed the focus).
// Hidden, the window under it is active again with its own focus, and has its keys again. A
// dialog's kind is replaced by the popup's, never added to it (the two together made a splash
// screen).
TEST(QVDialogParent, APopupThatTakesKeysGetsTheKeysOfTheWindowUnderIt) {
  using QVDisplayKind::Kind;
  QVDisplayKind::setQuery([] { return Kind::Wayland; });
  QWidget main;
  main.setGeometry(300, 200, 600, 400);
  auto* behind = new QLineEdit(&main);
  main.show();
  // The compositor gives the main window the keyboard, and keeps it there while popups show.
  main.activateWindow();
  QApplication::processEvents();
  ASSERT_EQ(QGuiApplication::focusWindow(), main.windowHandle());
  behind->setFocus();
  QWidget feedback(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
  feedback.resize(300, 200);
  auto* name = new QLineEdit(&feedback);
  auto* email = new QLineEdit(&feedback);
  email->move(0, 40);
  int escapes = 0;
  struct EscapeCounter : QObject {
    int* count;
    explicit EscapeCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++*count;
      return false;
    }
  } counter(&escapes);
  feedback.installEventFilter(&counter);
  QVShowOverWindow(feedback, &main, QPoint(150, 100), true);
  EXPECT_EQ(feedback.windowType(), Qt::ToolTip);
  EXPECT_EQ(QApplication::activeWindow(), &feedback) << "the popup is the active window while it shows";
  EXPECT_EQ(QApplication::focusWidget(), name) << "its first field takes the focus, as a shown window's does";
  EXPECT_TRUE(name->hasFocus());
  EXPECT_FALSE(main.isActiveWindow()) << "the window under it draws itself inactive";
  // Keys as the compositor gives them (from the window system: spontaneous): to the window that
  // holds the keyboard (the one under the popup), where Qt hands them to that window's focused field.
  auto key = [&](int code, const QString& text = QString()) {
    QWidget* to = main.focusWidget() ? main.focusWidget() : &main;
    QTest::sendKeyEvent(QTest::Press, to, Qt::Key(code), text, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, to, Qt::Key(code), text, Qt::NoModifier);
  };
  auto type = [&](const QString& text) {
    for (QChar c : text) key(c == '@' ? Qt::Key_At : Qt::Key_A + (c.toLatin1() - 'a'), QString(c));
  };
  type("ann");
  key(Qt::Key_Tab);
  type("a@b");
  key(Qt::Key_Escape);
  EXPECT_EQ(name->text(), "ann");
  EXPECT_EQ(email->text(), "a@b");
  EXPECT_EQ(escapes, 1) << "Escape goes up to the popup's window";
  EXPECT_EQ(behind->text(), "") << "the window under the popup takes none of them";
  // A key the program hands to the window under it itself (the gallery passes the arrows on to its
  // grid) stays there.
  QKeyEvent handed(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
  QApplication::sendEvent(behind, &handed);
  EXPECT_EQ(behind->text(), "b");
  EXPECT_EQ(email->text(), "a@b");
  behind->clear();
  feedback.hide();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &main) << "the window under the popup is active again";
  EXPECT_EQ(QApplication::focusWidget(), behind) << "with its own focus";
  type("x");
  EXPECT_EQ(behind->text(), "x");
  EXPECT_EQ(name->text(), "ann");
  // Shown again, the popup takes the keys again (the first showing's router is kept, not doubled).
  QVShowOverWindow(feedback, &main, QPoint(150, 100), true);
  EXPECT_EQ(QApplication::activeWindow(), &feedback);
  type("e");
  EXPECT_EQ(email->text(), "a@be") << "the field that had the focus has it again, each key once";
  feedback.hide();
  QApplication::processEvents();
  QVDisplayKind::setQuery(nullptr);
}
