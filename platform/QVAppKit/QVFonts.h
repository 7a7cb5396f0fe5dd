#pragma once
// Fonts. The screens ask for the system font and for "SF Pro" faces by name; on Linux the Inter
// family (Debian's fonts-inter) stands in for them, loaded once, with the system sans-serif as the
// fallback. Every call answers a usable font, never a null one.
//
// A font name is "<Family>-<Style>" as the screens write it ("SFProText-Semibold",
// "Inter-Medium"); the style picks the weight.
#include <QFont>
#include <QString>
#include <string>

namespace QVFonts {
// Loads the stand-in family once (later calls do nothing); true when Inter is available.
bool loadOnce();
// The family that stands in for the system font: "Inter" when installed, else the sans-serif; the
// family SOLVANE_FONT_FAMILY names instead, when installed.
QString systemFamily();
// Makes an installed family the stand-in from now on (fonts asked for later take it; an unknown or
// empty name changes nothing) and answers the one before, for a caller to give back.
QString useFamily(const QString& name);
// The system font at a size and weight.
QFont systemFontOfSize(double pointSize, QFont::Weight weight = QFont::Normal);
// The name the system font is known by (what `fontName` of a label starts as).
std::string systemFontName();
// The font of a name at a size; unknown families fall back to the system family.
QFont fontWithName(const std::string& name, double pointSize);
// Sizes are the screens' points, one point a logical pixel (as on the system the screens were
// drawn for); Qt's points are 1/72 inch at the screen's logical DPI, so sizes go through these.
void setFontSize(QFont& font, double size);
double fontSize(const QFont& font);
// The name of a font as fontWithName understands it.
std::string fontName(const QFont& font);
// A name or a number as it is drawn where it must read exactly as typed: Inter's contextual
// alternates turn "3000x2250" into "3000×2250" and "->" into an arrow. Each two neighbouring
// ASCII characters get a zero-width non-joiner between them, which no contextual substitution
// reaches across (kerning still does); letters of joining scripts are left alone. For drawing
// only: what is stored, compared or spoken stays the text itself.
QString asTyped(const QString& text);
// The font for text that must read exactly as written while nothing may be put into it (an editable
// field, an alert's message, which is also what a screen reader reads): `font` at its size and
// weight in Inter made over without its contextual alternates (QVOpenType::withoutFeature, a
// family of its own made in memory from the installed files), so that names look as the rest of
// the interface; other features (kerning, ligatures) stay, and scripts Inter lacks are shaped by
// their own fonts as everywhere. Where the interface is not Inter, `font` as it is; where Inter's
// files cannot be made over, the desktop's own family.
QFont forTypedNames(const QFont& font);
}  // namespace QVFonts
