// A label that reports every mouse press on it (the main window copies the seed on a click).
#pragma once

#include <QLabel>

class ClickableLabel : public QLabel {
  Q_OBJECT

public:
  explicit ClickableLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

signals:
  void clicked();

protected:
  void mousePressEvent(QMouseEvent* event) override;
};
