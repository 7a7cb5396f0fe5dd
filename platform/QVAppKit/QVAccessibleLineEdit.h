#pragma once
// What a one-line text field (every QLineEdit: the toolkit's QVTextField, the file dialog's name
// field) tells a screen reader: an editable text with its value, caret, selection and words, and its
// text attributes as one run over the whole line. A field's text has one font and colour throughout;
// Qt 6.4's own interface told an empty run at each offset ("from 3 to 3"), and Orca, which builds a
// line's words from those runs, dropped the last character of what was typed ("An" for "Ann").
//
// Made by the toolkit's accessibility factory (QVAccessibility::install); main thread only.
class QAccessibleInterface;
class QLineEdit;

namespace QVAccessibility {

QAccessibleInterface* lineEditInterface(QLineEdit* field);

}  // namespace QVAccessibility
