/*
 * Counts off the GUI thread and shows the outcome in a table under a summary line. The constructor
 * builds the widgets and starts the thread, which assembles the colours, takes the census and
 * posts either showCensus or showFailure back to the dialog. Widgets are touched only on the
 * dialog's own thread. The one piece of state both threads share is the atomic running flag, which
 * the destructor clears before it waits.
 */
#include "gui/unknown_blocks_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include "base/error.h"
#include "packs/pack_cache.h"

namespace {

// A count that sorts as a number.
class CountItem : public QTableWidgetItem {
public:
  explicit CountItem(uint64_t count) : QTableWidgetItem(QString::number(count)), count(count) {
    setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Compares the stored numbers, because the inherited comparison of the cell texts would put "10"
  // before "9". An item of another class falls back to that comparison.
  bool operator<(const QTableWidgetItem& other) const override {
    const auto* that = dynamic_cast<const CountItem*>(&other);
    return that ? count < that->count : QTableWidgetItem::operator<(other);
  }

private:
  uint64_t count;
};

}  // namespace

UnknownBlocksDialog::UnknownBlocksDialog(const Request& request, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Blocks without a colour"));
  setObjectName(QStringLiteral("unknownBlocksDialog"));
  summary = new QLabel(tr("Counting the top blocks of every column…"), this);
  summary->setObjectName(QStringLiteral("unknownSummary"));
  // The summary later shows error text, which a label left to detect its format could take for
  // markup.
  summary->setTextFormat(Qt::PlainText);
  summary->setWordWrap(true);
  // Room for the two lines the count may take, so the table does not jump when it arrives.
  summary->setMinimumHeight(summary->fontMetrics().lineSpacing() * 2 + 4);
  table = new QTableWidget(0, 2, this);
  table->setObjectName(QStringLiteral("unknownTable"));
  table->setHorizontalHeaderLabels({tr("Block"), tr("Columns")});
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  auto* hint = new QLabel(tr("Their mods' jars or resource packs in the Packs list give them colours, or lines "
                             "in the colour file."),
                          this);
  hint->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role, so the box announces it through rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary);
  layout->addWidget(table);
  layout->addWidget(hint);
  layout->addWidget(buttons);
  resize(480, 420);

  // The request is copied into the lambda, since the caller's object may be gone while the thread
  // still runs. Capturing this holds because the destructor waits for the thread.
  counter = QThread::create([this, request] {
    try {
      BlockColorTable colors;
      if (!request.colors.isEmpty()) colors.load(request.colors.toStdString());
      if (!request.packs.isEmpty()) {
        std::vector<std::string> packs;
        for (const QString& pack : request.packs) packs.push_back(pack.toStdString());
        applyPackColors(loadPackColors({packs, "", "", ""}).colors, colors);
      }
      // The shared pointer keeps the census alive until the queued call has run, without copying
      // the census into it. The count gets the address of running, so a change made by the
      // destructor reaches it midway.
      auto census = std::make_shared<BlockCensus>(
          countUnknownBlocks(request.regionFolder.toStdString(), request.dimension, colors, &running));
      // Queued with the dialog as context: the call runs in the dialog's event loop, and Qt drops
      // it if the dialog is destroyed first.
      QMetaObject::invokeMethod(this, [this, census] { showCensus(*census); }, Qt::QueuedConnection);
    } catch (const Error& e) {
      // The text is copied out because the exception ends with this block, before the queued call
      // runs.
      const QString reason = QString::fromStdString(e.what());
      QMetaObject::invokeMethod(this, [this, reason] { showFailure(reason); }, Qt::QueuedConnection);
    }
  });
  counter->start();
}

UnknownBlocksDialog::~UnknownBlocksDialog() {
  // The order matters: clear the flag so that the count can end early, wait, then delete, as a
  // QThread must not be destroyed while running.
  running = false;
  counter->wait();
  delete counter;
}

void UnknownBlocksDialog::showCensus(const BlockCensus& census) {
  // With sorting on, setItem could move a row as soon as its cell is set, and the next cell would
  // land in another block's row.
  table->setSortingEnabled(false);
  table->setRowCount(int(census.unknown.size()));
  uint64_t columns = 0;
  for (int row = 0; row < int(census.unknown.size()); ++row) {
    const BlockColumns& entry = census.unknown[std::size_t(row)];
    table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(entry.block)));
    table->setItem(row, 1, new CountItem(entry.columns));
    columns += entry.columns;
  }
  table->setSortingEnabled(true);
  table->sortByColumn(1, Qt::DescendingOrder);
  // Two entries of 30 and 12 columns in a census of 256 read as 2 blocks that cover 42 of 256
  // columns.
  summary->setText(census.unknown.empty()
                       ? tr("Every top block of %1 columns (%2 chunks) has a colour.").arg(census.columns).arg(census.chunks)
                       : tr("%1 blocks without a colour cover %2 of %3 columns (%4 chunks).")
                             .arg(census.unknown.size())
                             .arg(columns)
                             .arg(census.columns)
                             .arg(census.chunks));
  emit reportReady();
}

void UnknownBlocksDialog::showFailure(const QString& reason) {
  summary->setText(tr("The blocks could not be counted: %1").arg(reason));
  emit reportReady();
}
