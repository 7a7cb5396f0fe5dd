// Inter made over without its contextual alternates, for text that must read as written (alerts,
// fields): the file edit itself, and what Qt then draws with the family it makes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVOpenTypeFont.h"

namespace {

QByteArray installedInter(const char* face) {
  for (const char* dir : {"/usr/share/fonts/opentype/inter", "/usr/share/fonts/truetype/inter"}) {
    for (const char* ext : {".otf", ".ttf"}) {
      QFile file(QDir(QString::fromLatin1(dir)).filePath(QStringLiteral("Inter-") + face + ext));
      if (file.open(QIODevice::ReadOnly)) return file.readAll();
    }
  }
  return {};
}

// The glyph runs of a text as Qt shapes it in a font: each run's font family and glyphs, and the
// line's width.
struct Shaped {
  QList<QPair<QString, QList<quint32>>> runs;
  qreal width = 0;
};
Shaped shape(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  Shaped shaped;
  shaped.width = line.naturalTextWidth();
  for (const QGlyphRun& run : layout.glyphRuns())
    shaped.runs.push_back({run.rawFont().familyName(), run.glyphIndexes()});
  return shaped;
}

TEST(QVOpenType, SwitchesOffOnlyTheFeatureAndRenamesTheFamily) {
  const QByteArray inter = installedInter("Regular");
  if (inter.isEmpty()) GTEST_SKIP() << "Inter is not installed";
  const QList<QByteArray> before = QVOpenType::activeSubstitutionFeatures(inter);
  ASSERT_TRUE(before.contains("calt")) << "Inter's contextual alternates are what is switched off";
  const QByteArray variant = QVOpenType::withoutFeature(inter, "calt", QStringLiteral("Inter Test Variant"));
  ASSERT_FALSE(variant.isEmpty());
  QList<QByteArray> expected = before;
  expected.removeAll("calt");
  EXPECT_EQ(QVOpenType::activeSubstitutionFeatures(variant), expected) << "every other feature still applies";
  // The copy reads as a font of its own family, with Inter's glyphs.
  const QRawFont raw(variant, 20);
  ASSERT_TRUE(raw.isValid());
  EXPECT_EQ(raw.familyName(), QStringLiteral("Inter Test Variant"));
  EXPECT_EQ(raw.glyphIndexesForString(QStringLiteral("x3")),
            QRawFont(inter, 20).glyphIndexesForString(QStringLiteral("x3")));
  // Every table's checksum and the file's own (in the head table) hold: sum of the file is the
  // OpenType constant.
  quint32 sum = 0;
  for (qsizetype at = 0; at < variant.size(); at += 4) {
    quint32 word = 0;
    for (int i = 0; i < 4; ++i) word = (word << 8) | (at + i < variant.size() ? quint8(variant[at + i]) : 0u);
    sum += word;
  }
  EXPECT_EQ(sum, 0xB1B0AFBAu);
}

// A file that is not whole, or not a font, is answered with nothing, never read past its end.
TEST(QVOpenType, DamagedOrForeignBytesGiveNothing) {
  const QByteArray inter = installedInter("Regular");
  QList<QByteArray> inputs = {QByteArray(), QByteArray("OTTO"), QByteArray(4096, '\xff'), QByteArray(64, '\0')};
  if (!inter.isEmpty()) {
    for (qsizetype cut : {qsizetype(12), qsizetype(100), inter.size() / 3, inter.size() - 8})
      inputs.push_back(inter.left(cut));
  }
  for (const QByteArray& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    const QByteArray out = QVOpenType::withoutFeature(bytes, "calt", QStringLiteral("X"));
    EXPECT_TRUE(out.isEmpty());
    QVOpenType::activeSubstitutionFeatures(bytes);
  }
  EXPECT_TRUE(QVOpenType::withoutFeature(QByteArray(64, '\0'), "calt", QStringLiteral("X")).isEmpty());
}

// The font for typed names: Inter's look and kerning, the x between digits and the arrow's two
// characters drawn as written, other scripts shaped as anywhere.
TEST(QVFonts, TypedNamesAreInterWithoutItsContextualAlternates) {
  if (!QVFonts::loadOnce()) GTEST_SKIP() << "Inter is not installed: no contextual alternates to keep out";
  for (QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold}) {
    SCOPED_TRACE(int(weight));
    const QFont inter = QVFonts::systemFontOfSize(13, weight);
    const QFont typed = QVFonts::forTypedNames(inter);
    EXPECT_EQ(QFontInfo(typed).family(), QStringLiteral("Inter Typed Names"));
    EXPECT_EQ(QFontInfo(typed).weight(), QFontInfo(inter).weight());
    EXPECT_EQ(QFontInfo(typed).pixelSize(), QFontInfo(inter).pixelSize());
    const quint32 plainX = QRawFont::fromFont(typed).glyphIndexesForString(QStringLiteral("x")).value(0);
    ASSERT_NE(plainX, 0u);
    const struct {
      const char* text;
      int xs;
    } names[] = {{"3000x2250", 1}, {"small-100x80.jpg", 1}, {"IMG 4x3 -> 2x1.png", 2}};
    for (const auto& name : names) {
      const Shaped shaped = shape(QString::fromUtf8(name.text), typed);
      ASSERT_EQ(shaped.runs.size(), 1) << name.text;
      EXPECT_EQ(shaped.runs[0].second.count(plainX), name.xs) << name.text;
      EXPECT_EQ(shaped.runs[0].second.size(), qsizetype(strlen(name.text))) << name.text << ": one glyph a character";
    }
    // Kerning and the rest of Inter's drawing stay: words with no alternate are drawn alike.
    for (const char* words : {"AVAV To Wa", "Quit Anyway", "office"}) {
      const Shaped a = shape(QString::fromUtf8(words), inter), b = shape(QString::fromUtf8(words), typed);
      ASSERT_EQ(a.runs.size(), 1);
      ASSERT_EQ(b.runs.size(), 1);
      EXPECT_EQ(a.runs[0].second, b.runs[0].second) << words;
      EXPECT_DOUBLE_EQ(a.width, b.width) << words;
    }
    // Arabic and Devanagari join and combine, in their own fonts, as they do beside Inter itself.
    for (const char* words : {"صورة الشاطئ", "नमस्ते"}) {
      const auto ownFonts = [](const Shaped& shaped) {
        QList<QPair<QString, QList<quint32>>> runs;
        for (const auto& run : shaped.runs)
          if (!run.first.startsWith(QStringLiteral("Inter"))) runs.push_back(run);
        return runs;
      };
      const auto a = ownFonts(shape(QString::fromUtf8(words), inter));
      ASSERT_FALSE(a.isEmpty()) << words;
      EXPECT_EQ(a, ownFonts(shape(QString::fromUtf8(words), typed))) << words;
    }
  }
}

}  // namespace
