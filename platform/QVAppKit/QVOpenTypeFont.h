#pragma once
// Edits of an OpenType font file's bytes, for a variant of an installed font made in memory (never
// written anywhere): Qt 6.4 can switch no OpenType feature off for a piece of text, so where a
// feature must stay off (Inter's contextual alternates draw "3000x2250" as "3000×2250") the text
// is drawn in a variant of the family whose feature does nothing.
#include <QByteArray>
#include <QString>

namespace QVOpenType {

// A copy of `font` (an OpenType or TrueType file, not a collection) in which every substitution
// feature tagged `feature` (four letters, "calt") applies no lookup, and whose family is called
// `family` (the family's own name replaced wherever the names start with it, so the copy can be
// installed beside the original; the OFL asks a modified font not to pass for the original). The
// rest (other features, kerning, outlines) is the font's own. Empty when the bytes are not a font
// file this understands.
QByteArray withoutFeature(const QByteArray& font, const char feature[4], const QString& family);

// The tags of the substitution features that apply at least one lookup, in the file's order.
QList<QByteArray> activeSubstitutionFeatures(const QByteArray& font);

}  // namespace QVOpenType
