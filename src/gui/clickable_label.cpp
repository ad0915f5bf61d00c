#include "gui/clickable_label.h"

ClickableLabel::ClickableLabel(QWidget* parent, Qt::WindowFlags f) : QLabel(parent, f) {}

// Any button counts; the press is not handed on, so text selection does not swallow it.
void ClickableLabel::mousePressEvent(QMouseEvent*) { emit clicked(); }
