#pragma once
// Escape closes a window that has a close button, as that button does (QWidget::close), once no
// control inside the window took the key for itself (an open list closes first, a name being typed
// keeps it); an application-wide shortcut on Escape does not take it from the window.
//
// Main thread only.
class QWidget;

void QVCloseOnEscape(QWidget* window);
