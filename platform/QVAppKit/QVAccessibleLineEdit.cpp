#include "QVAppKit/QVAccessibleLineEdit.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <algorithm>

namespace {

class QVAccessibleLineEditInterface : public QAccessibleWidget,
                                      public QAccessibleTextInterface,
                                      public QAccessibleEditableTextInterface {
 public:
  explicit QVAccessibleLineEditInterface(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (field()->isReadOnly())
      state.readOnly = true;
    else
      state.editable = true;
    state.passwordEdit = hidesText();
    state.selectableText = true;
    return state;
  }

  QString text(QAccessible::Text which) const override {
    QString said;
    if (which == QAccessible::Value) said = shown();
    if (said.isEmpty()) said = QAccessibleWidget::text(which);
    // An unnamed field's placeholder says what it is for.
    if (said.isEmpty() && which == QAccessible::Description) said = field()->placeholderText();
    return said;
  }
  void setText(QAccessible::Text which, const QString& text) override {
    if (which != QAccessible::Value) {
      QAccessibleWidget::setText(which, text);
      return;
    }
    if (!field()->isReadOnly()) field()->setText(text);
  }

  // The text interface: offsets count the characters of what the field shows (a password field's
  // bullets, never its text).
  QString text(int start, int end) const override {
    const QString line = shown();
    start = std::clamp(start, 0, int(line.size()));
    end = std::clamp(end, start, int(line.size()));
    return line.mid(start, end - start);
  }
  int characterCount() const override { return int(shown().size()); }
  // One run over the whole line, whatever offset is asked (the caret at the end among them): the
  // field draws every character alike. An empty field's run is empty.
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    (void)offset;
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
  }
  int cursorPosition() const override { return field()->cursorPosition(); }
  void setCursorPosition(int position) override { field()->setCursorPosition(position); }
  int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
  void selection(int index, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    if (index != 0 || !field()->hasSelectedText()) return;
    *startOffset = field()->selectionStart();
    *endOffset = field()->selectionEnd();
  }
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  void removeSelection(int index) override {
    if (index == 0) field()->deselect();
  }
  void setSelection(int index, int startOffset, int endOffset) override {
    if (index != 0) return;
    const int size = characterCount();
    startOffset = std::clamp(startOffset, 0, size);
    endOffset = std::clamp(endOffset, 0, size);
    field()->setSelection(startOffset, endOffset - startOffset);
  }
  // The caret's rectangle places the line (its margins, how far it is scrolled); a character lies the
  // width of the text between them away from it.
  QRect characterRect(int offset) const override {
    const QString line = shown();
    offset = std::clamp(offset, 0, int(line.size()));
    const QRect caret = field()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QFontMetrics metrics(field()->font());
    const int x = caret.x() + metrics.horizontalAdvance(line.left(offset)) -
                  metrics.horizontalAdvance(line.left(field()->cursorPosition()));
    const int width = offset < line.size() ? metrics.horizontalAdvance(line.at(offset)) : 0;
    return QRect(field()->mapToGlobal(QPoint(x, caret.y())), QSize(width, caret.height()));
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint inField = field()->mapFromGlobal(point);
    if (!field()->rect().contains(inField)) return -1;
    return field()->cursorPositionAt(inField);
  }
  void scrollToSubstring(int startIndex, int endIndex) override {
    // The field scrolls to keep its caret in sight: through the end, then back to the start.
    field()->setCursorPosition(endIndex);
    field()->setCursorPosition(startIndex);
  }
  // Words, sentences and lines of a hidden text would give it away.
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    if (hidesText()) return nothing(start, end);
    return QAccessibleTextInterface::textBeforeOffset(offset, type, start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    if (hidesText()) return nothing(start, end);
    return QAccessibleTextInterface::textAtOffset(offset, type, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    if (hidesText()) return nothing(start, end);
    return QAccessibleTextInterface::textAfterOffset(offset, type, start, end);
  }

  // The editable text interface: a screen reader's edit, as a paste would make it.
  void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int startOffset, int endOffset, const QString& text) override {
    if (field()->isReadOnly()) return;
    const QString old = field()->text();
    startOffset = std::clamp(startOffset, 0, int(old.size()));
    endOffset = std::clamp(endOffset, startOffset, int(old.size()));
    field()->setText(QString(old).replace(startOffset, endOffset - startOffset, text));
    field()->setCursorPosition(startOffset + int(text.size()));
  }

 private:
  QLineEdit* field() const { return static_cast<QLineEdit*>(object()); }
  bool hidesText() const { return field()->echoMode() != QLineEdit::Normal; }
  QString shown() const { return hidesText() ? field()->displayText() : field()->text(); }
  static QString nothing(int* start, int* end) {
    *start = *end = -1;
    return QString();
  }
};

}  // namespace

QAccessibleInterface* QVAccessibility::lineEditInterface(QLineEdit* field) {
  return field ? new QVAccessibleLineEditInterface(field) : nullptr;
}
