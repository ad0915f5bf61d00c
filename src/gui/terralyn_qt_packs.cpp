// The main window's Packs list (the panel itself is packs_panel.cpp) and the report of the
// chosen dimension's blocks without a colour.
#include "gui/terralyn_qt.h"

#include <QMessageBox>

#include "core/job_settings.h"
#include "gui/packs_panel.h"
#include "gui/unknown_blocks_dialog.h"
#include "ui_terralyn_qt.h"

void TerralynQt::setUpPacks() {
  connect(ui->packs, &PacksPanel::unknownBlocksRequested, this, &TerralynQt::showUnknownBlocks);
}

void TerralynQt::showUnknownBlocks() {
  const QString dimension = currentDimension();
  const QString regionFolder = dimension.isEmpty() ? QString() : dimensionPaths.value(dimension);
  if (regionFolder.isEmpty()) {
    auto* box = new QMessageBox(QMessageBox::Information, tr("Blocks without a colour"),
                                tr("Choose a world and a dimension first: the report lists the blocks of the "
                                   "dimension chosen."),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return;
  }
  // The colour file and packs the next render would use, and the dimension's type.
  const OptionMap options = renderOptions(dimension);
  UnknownBlocksDialog::Request request;
  request.regionFolder = regionFolder;
  request.colors = QString::fromStdString(optionString(options, "colors", ""));
  request.packs = ui->packs->packs();
  try {
    request.dimension = jobDimension(readJobSettings(options), regionFolder.toStdString());
  } catch (const std::exception&) {
    // The game's defaults for the chunks' versions, as a render without a world would take.
  }
  auto* dialog = new UnknownBlocksDialog(request, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}
