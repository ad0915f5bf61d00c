/*
 * Shows the markers as a tree grouped by kind, with a text filter, a count and a button to go to
 * one. setMarkers stores a copy of the list and fill() rebuilds the tree from it, as it also does
 * on each change of the filter. Rows carry only an index into that copy, which choose() turns back
 * into a position for goTo(), so the list and the tree must change together.
 */
#include "gui/markers_panel.h"

#include <array>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr int kIndexRole = Qt::UserRole;  // the marker's index in `listed`; -1 for kinds and notes
}

MarkersPanel::MarkersPanel(QWidget* parent) : QDockWidget(tr("Markers"), parent) {
  setObjectName(QStringLiteral("markersPanel"));
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(6, 6, 6, 6);
  filter = new QLineEdit(body);
  filter->setObjectName(QStringLiteral("markersFilter"));
  filter->setPlaceholderText(tr("Filter by text"));
  filter->setClearButtonEnabled(true);
  filter->setToolTip(tr("Lists only the markers whose text holds these words"));
  tree = new QTreeWidget(body);
  tree->setObjectName(QStringLiteral("markersList"));
  tree->setColumnCount(2);
  tree->setHeaderLabels({tr("Marker"), tr("X, Z")});
  tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  tree->header()->setStretchLastSection(false);
  // Lets the tree skip measuring every row, which matters with long lists.
  tree->setUniformRowHeights(true);
  tree->setIconSize(QSize(MapMarkers::kIconSide, MapMarkers::kIconSide));
  goToButton = new QPushButton(tr("Go to"), body);
  goToButton->setObjectName(QStringLiteral("markersGoTo"));
  goToButton->setToolTip(tr("Centre the map on the chosen marker (or double-click it)"));
  goToButton->setEnabled(false);
  status = new QLabel(body);
  status->setObjectName(QStringLiteral("markersStatus"));
  status->setTextFormat(Qt::PlainText);
  status->setWordWrap(true);
  auto* row = new QHBoxLayout();
  row->addWidget(status, 1);
  row->addWidget(goToButton);
  column->addWidget(filter);
  column->addWidget(tree, 1);
  column->addLayout(row);
  body->setMinimumWidth(260);  // room for a sign's first words beside its position
  setWidget(body);

  connect(filter, &QLineEdit::textChanged, this, &MarkersPanel::fill);
  connect(tree, &QTreeWidget::itemActivated, this, &MarkersPanel::choose);
  connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // Headings and "more" rows carry -1, so the button stays off for them.
    goToButton->setEnabled(item && item->data(0, kIndexRole).toInt() >= 0);
  });
  connect(goToButton, &QPushButton::clicked, this, [this] { choose(tree->currentItem()); });
}

// `why` replaces the standard text when the list is empty; `note` is added below the status in
// either case.
void MarkersPanel::setMarkers(const std::vector<MapMarker>& markers, const QString& why, const QString& note) {
  listed = markers;
  emptyText = why;
  readNote = note;
  fill();
}

void MarkersPanel::fill() {
  tree->clear();
  goToButton->setEnabled(false);
  // Every word must occur, in any order and any case: "farm red" finds "Red barn, old farm". An
  // empty filter gives no words, and so everything matches.
  const QStringList words = filter->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  std::array<QTreeWidgetItem*, kMarkerKinds> kinds{};
  std::array<int, kMarkerKinds> matching{};
  int total = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const MapMarker& marker = listed[i];
    const QString line = marker.kind == MarkerKind::Spawn ? tr("World spawn") : markerOneLine(marker);
    bool wanted = true;
    for (const QString& word : words) wanted = wanted && line.contains(word, Qt::CaseInsensitive);
    if (!wanted) continue;
    ++total;
    const auto kind = std::size_t(marker.kind);
    // Counting goes on past the limit though no more rows are added, so the heading and the status
    // line give the true numbers.
    if (++matching[kind] > kListedPerKind) continue;
    // Headings are made on the first match, so a kind without matches has none. Spanning and
    // expanding act through the tree, so the item must already be in it.
    if (!kinds[kind]) {
      kinds[kind] = new QTreeWidgetItem(tree);
      kinds[kind]->setIcon(0, markerIcon(marker.kind, MapMarkers::kIconSide));
      kinds[kind]->setData(0, kIndexRole, -1);
      kinds[kind]->setFirstColumnSpanned(true);
      kinds[kind]->setExpanded(true);
    }
    auto* item = new QTreeWidgetItem(kinds[kind]);
    item->setText(0, line);
    item->setText(1, QStringLiteral("%1, %2").arg(marker.x).arg(marker.z));
    item->setToolTip(0, markerLabel(marker));
    item->setData(0, kIndexRole, int(i));
  }
  for (int kind = 0; kind < kMarkerKinds; ++kind) {
    if (!kinds[size_t(kind)]) continue;
    const int count = matching[size_t(kind)];
    kinds[size_t(kind)]->setText(0, tr("%1 (%2)").arg(markerKindTitle(MarkerKind(kind))).arg(count));
    // With five matches over the limit, the extra row says 5. It is enabled but cannot be
    // selected.
    if (count > kListedPerKind) {
      auto* more = new QTreeWidgetItem(kinds[size_t(kind)]);
      more->setText(0, tr("and %1 more: type in the filter to narrow the list").arg(count - kListedPerKind));
      more->setData(0, kIndexRole, -1);
      more->setFlags(Qt::ItemIsEnabled);
    }
  }
  if (listed.empty())
    status->setText(emptyText.isEmpty() ? tr("No markers in this dimension") : emptyText);
  else if (words.isEmpty())
    status->setText(listed.size() == 1 ? tr("1 marker") : tr("%1 markers").arg(listed.size()));
  else
    status->setText(tr("%1 of %2 markers").arg(total).arg(listed.size()));
  if (!readNote.isEmpty()) status->setText(status->text() + QLatin1Char('\n') + readNote);
}

void MarkersPanel::choose(QTreeWidgetItem* item) {
  // The button passes the current item, which is null when nothing is chosen.
  if (!item) return;
  const int index = item->data(0, kIndexRole).toInt();
  if (index < 0 || std::size_t(index) >= listed.size()) return;
  emit goTo(listed[std::size_t(index)].x, listed[std::size_t(index)].z);
}
