#pragma once
// The windows' own texts in the user's language and the direction they are laid out in: one definition
// for every window file (each had kept a copy of its own, which also kept those files out of unity batches,
// where the copies met as one name defined twice).
#include <QGuiApplication>
#include <QString>
#include <string>

#include "QVPlatform/Localization.h"

// The text for KEY in the user's language.
inline std::string L(const std::string& key) { return qv::QVSLocalization::localizedStringForKey(key); }
// TEXT in capitals, by Qt's rules for every language (a German "ß" becomes "SS"), as buttons show titles.
inline std::string upper(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }
// Whether the windows are laid out right to left (Arabic, Hebrew): mirrored rows, text aligned right.
inline bool rightToLeft() { return QGuiApplication::layoutDirection() == Qt::RightToLeft; }
