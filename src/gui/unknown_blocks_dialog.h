// The report of blocks without a colour, as a table: for the chosen dimension, each top
// block that neither the colour file nor the packs name, with the columns it covers, most
// first. Counted on a thread of its own; closing the dialog stops the count.
#pragma once

#include <QDialog>
#include <QStringList>

#include <atomic>
#include <memory>

#include "core/block_census.h"

class QLabel;
class QTableWidget;
class QThread;

class UnknownBlocksDialog : public QDialog {
  Q_OBJECT
public:
  struct Request {
    QString regionFolder;
    std::optional<DimensionType> dimension;
    QString colors;  // the colour file
    QStringList packs;
  };
  UnknownBlocksDialog(const Request& request, QWidget* parent = nullptr);
  ~UnknownBlocksDialog() override;

signals:
  void reportReady();  // the table is filled (or the summary says why not)

private:
  void showCensus(const BlockCensus& census);
  void showFailure(const QString& reason);

  QTableWidget* table;
  QLabel* summary;
  QThread* counter = nullptr;
  std::atomic<bool> running{true};
};
