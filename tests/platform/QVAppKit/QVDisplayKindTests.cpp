#include "QVAppKit/QVDisplayKind.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

using QVDisplayKind::Kind;

// Each Qt platform plug-in's name to the kind of display it shows windows on; the X server is asked
// about a window manager on X11 only (asking elsewhere would open no connection, or the wrong one).
TEST(QVDisplayKind, ThePlatformsNameAndTheWindowManagerGiveTheKind) {
  struct Case {
    const char* platform;
    bool managerRuns;
    Kind kind;
    bool managerAsked;
  };
  const Case cases[] = {
      {"xcb", false, Kind::X11Bare, true},
      {"xcb", true, Kind::X11Managed, true},
      {"wayland", false, Kind::Wayland, false},
      {"wayland-egl", false, Kind::Wayland, false},
      {"wayland-xcomposite-glx", true, Kind::Wayland, false},
      {"waylandish", false, Kind::Other, false},
      {"offscreen", true, Kind::Other, false},
      {"minimal", false, Kind::Other, false},
      {"", false, Kind::Other, false},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const Kind kind = QVDisplayKind::classify(QString::fromLatin1(c.platform), [&] {
      asked = true;
      return c.managerRuns;
    });
    EXPECT_EQ(kind, c.kind) << c.platform << " manager " << c.managerRuns;
    EXPECT_EQ(asked, c.managerAsked) << c.platform;
  }
  EXPECT_EQ(QVDisplayKind::classify(QStringLiteral("xcb"), nullptr), Kind::X11Bare) << "no way to ask: no manager";
}

// What a window may do for itself on each kind: only Wayland forbids placing windows; a manager
// stands between the program and its geometry on a managed X server and under Wayland.
TEST(QVDisplayKind, OnlyWaylandKeepsThePlacingOfWindowsToItself) {
  struct Case {
    Kind kind;
    bool places, managed;
    const char* name;
  };
  const Case cases[] = {
      {Kind::Other, true, false, "no window system"},
      {Kind::X11Bare, true, false, "X11 without a window manager"},
      {Kind::X11Managed, true, true, "X11 with a window manager"},
      {Kind::Wayland, false, true, "Wayland"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QVDisplayKind::placesWindows(c.kind), c.places) << c.name;
    EXPECT_EQ(QVDisplayKind::managed(c.kind), c.managed) << c.name;
    EXPECT_STREQ(QVDisplayKind::name(c.kind), c.name);
  }
}

// The tests' own platform is no window system; an installed query stands in for the real one until taken away.
TEST(QVDisplayKind, TheRunningPlatformAndAQueryInItsPlace) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  EXPECT_EQ(QVDisplayKind::current(), Kind::Other);
  QVDisplayKind::setQuery([] { return Kind::Wayland; });
  EXPECT_EQ(QVDisplayKind::current(), Kind::Wayland);
  QVDisplayKind::setQuery(nullptr);
  EXPECT_EQ(QVDisplayKind::current(), Kind::Other);
}
