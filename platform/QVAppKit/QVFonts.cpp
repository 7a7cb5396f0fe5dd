#include "QVAppKit/QVFonts.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "QVAppKit/QVOpenTypeFont.h"

namespace QVFonts {
namespace {

QString& family() {
  static QString f;
  return f;
}

const std::map<std::string, QFont::Weight>& weightsByStyle() {
  static const std::map<std::string, QFont::Weight> w = {
      {"ultralight", QFont::ExtraLight}, {"thin", QFont::Thin},           {"light", QFont::Light},
      {"regular", QFont::Normal},        {"text", QFont::Normal},         {"medium", QFont::Medium},
      {"semibold", QFont::DemiBold},     {"demibold", QFont::DemiBold},   {"bold", QFont::Bold},
      {"heavy", QFont::ExtraBold},       {"extrabold", QFont::ExtraBold}, {"black", QFont::Black}};
  return w;
}

// The files of Debian's Inter package named by the patterns.
QStringList interFiles(const QStringList& patterns) {
  QStringList files;
  for (const char* dir : {"/usr/share/fonts/opentype/inter", "/usr/share/fonts/truetype/inter"}) {
    QDir d(QString::fromLatin1(dir));
    for (const QString& file : d.entryList(patterns, QDir::Files)) files.push_back(d.filePath(file));
  }
  return files;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

bool loadOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!QFontDatabase::families().contains(QStringLiteral("Inter"))) {
      // fontconfig may not index the package's folder (minimal containers): add the files directly.
      for (const QString& file :
           interFiles({QStringLiteral("Inter-*.otf"), QStringLiteral("Inter-*.ttf"), QStringLiteral("Inter.ttc")}))
        QFontDatabase::addApplicationFont(file);
    }
    // A desktop's own family in Inter's place (SOLVANE_FONT_FAMILY): the screens as a machine without
    // Inter shows them, which the layout must hold at too.
    const QString chosen = qEnvironmentVariable("SOLVANE_FONT_FAMILY");
    if (!chosen.isEmpty() && QFontDatabase::families().contains(chosen)) {
      family() = chosen;
    } else if (QFontDatabase::families().contains(QStringLiteral("Inter"))) {
      family() = QStringLiteral("Inter");
    } else {
      family() = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
      if (family().isEmpty()) family() = QStringLiteral("sans-serif");
    }
  });
  return family() == QStringLiteral("Inter");
}

QString systemFamily() {
  loadOnce();
  return family();
}

QString useFamily(const QString& name) {
  loadOnce();
  const QString before = family();
  if (!name.isEmpty() && QFontDatabase::families().contains(name)) family() = name;
  return before;
}

double logicalDpi() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (auto* screen = app->primaryScreen(); screen && screen->logicalDotsPerInchY() > 0) {
      return screen->logicalDotsPerInchY();
    }
  }
  return 96.0;
}

void setFontSize(QFont& font, double size) {
  if (size <= 0) size = 13.0;
  if (std::floor(size) == size) {
    font.setPixelSize(int(size));
  } else {
    font.setPointSizeF(size * 72.0 / logicalDpi());
  }
}

double fontSize(const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  return font.pointSizeF() * logicalDpi() / 72.0;
}

QFont systemFontOfSize(double pointSize, QFont::Weight weight) {
  QFont font(systemFamily());
  font.setStyleHint(QFont::SansSerif);
  setFontSize(font, pointSize);
  font.setWeight(weight);
  // Text is laid out at fractional positions so sizes match at every device pixel ratio.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

std::string systemFontName() { return systemFamily().toStdString() + "-Regular"; }

QFont fontWithName(const std::string& name, double pointSize) {
  std::string familyName = name, style = "regular";
  if (auto dash = name.rfind('-'); dash != std::string::npos) {
    familyName = name.substr(0, dash);
    style = lower(name.substr(dash + 1));
  } else if (auto space = name.rfind(' ');
             space != std::string::npos && weightsByStyle().count(lower(name.substr(space + 1)))) {
    // "SF Pro Display Medium": the style as the family's last word.
    familyName = name.substr(0, space);
    style = lower(name.substr(space + 1));
  }
  QFont::Weight weight = QFont::Normal;
  if (auto it = weightsByStyle().find(style); it != weightsByStyle().end()) weight = it->second;
  QFont font = systemFontOfSize(pointSize, weight);
  const std::string lowered = lower(familyName);
  // The design's faces (SF Pro and SF UI, Display and Text) are Inter's.
  const bool standIn = lowered.rfind("sfpro", 0) == 0 || lowered.rfind("sf pro", 0) == 0 ||
                       lowered.rfind("sfui", 0) == 0 || lowered.rfind("sf ui", 0) == 0 ||
                       lowered.rfind(".sf", 0) == 0 || lowered == "inter" || lowered.empty();
  if (!standIn && QFontDatabase::families().contains(QString::fromStdString(familyName))) {
    font.setFamily(QString::fromStdString(familyName));
  }
  if (style.find("italic") != std::string::npos) font.setItalic(true);
  return font;
}

std::string fontName(const QFont& font) {
  const char* style = "Regular";
  switch (font.weight()) {
    case QFont::Thin:
      style = "Thin";
      break;
    case QFont::ExtraLight:
      style = "Ultralight";
      break;
    case QFont::Light:
      style = "Light";
      break;
    case QFont::Medium:
      style = "Medium";
      break;
    case QFont::DemiBold:
      style = "Semibold";
      break;
    case QFont::Bold:
      style = "Bold";
      break;
    case QFont::ExtraBold:
      style = "Heavy";
      break;
    case QFont::Black:
      style = "Black";
      break;
    default:
      break;
  }
  return font.family().toStdString() + "-" + style;
}

QString asTyped(const QString& text) {
  QString shown;
  shown.reserve(text.size() * 2);
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i > 0 && text[i - 1].unicode() < 0x80 && text[i].unicode() < 0x80) shown += QChar(0x200C);
    shown += text[i];
  }
  return shown;
}

namespace {

// Inter's upright faces made over with their contextual alternates off, under a family of their
// own, once; the family's name, or empty where Inter's files are not found or not understood.
QString typedNamesFamily() {
  static const QString made = [] {
    const QString name = QStringLiteral("Inter Typed Names");
    bool added = false;
    for (const QString& file : interFiles({QStringLiteral("Inter-*.otf"), QStringLiteral("Inter-*.ttf")})) {
      // Names and fields are never drawn slanted.
      if (file.contains(QStringLiteral("Italic"))) continue;
      QFile in(file);
      if (!in.open(QIODevice::ReadOnly)) continue;
      const QByteArray variant = QVOpenType::withoutFeature(in.readAll(), "calt", name);
      if (!variant.isEmpty() && QFontDatabase::addApplicationFontFromData(variant) >= 0) added = true;
    }
    return added ? name : QString();
  }();
  return made;
}

}  // namespace

QFont forTypedNames(const QFont& font) {
  QFont shown = font;
  // Only Inter of the families the interface takes draws such alternates by default.
  if (systemFamily() != QStringLiteral("Inter")) return shown;
  const QString typed = typedNamesFamily();
  shown.setFamily(typed.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family() : typed);
  return shown;
}

}  // namespace QVFonts
