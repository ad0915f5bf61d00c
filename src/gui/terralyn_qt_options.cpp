// The main window's options: the output and advanced tabs, their tooltips, and the options
// and output path of the next render as the controls set them.
#include "gui/terralyn_qt.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "colors/block_color_table.h"
#include "core/job_settings.h"
#include "discovery/world_folder.h"
#include "gui/terralyn_qt_parts.h"
#include "ui_terralyn_qt.h"

using namespace window_parts;

namespace {
// Whole-dimension images are one file; the other types fill a folder.
bool isWholeImage(const QString& type) { return type == QLatin1String("image_direct") || type.startsWith(QLatin1String("tiny")); }
}  // namespace

// The connections come before the items because adding the first item to an empty combo box makes
// it current and signals the change, which runs updateOptionControls. During the first such call
// outputType is still empty, so its data reads as an empty string and Crop is off. Adding
// "image_direct" below runs the update again and turns Crop on.
void TerralynQt::setUpOutputTab() {
  connect(ui->renderType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &TerralynQt::updateOptionControls);
  connect(ui->optionRelief, &QCheckBox::toggled, this, &TerralynQt::updateOptionControls);
  connect(ui->optionBiomes, &QCheckBox::toggled, this, &TerralynQt::updateOptionControls);
  connect(ui->slice, &QGroupBox::toggled, this, &TerralynQt::updateOptionControls);
  // The order matters when the box is unchecked: followShadeRange first puts the dimension's own
  // heights back, then the tooltips are rewritten to describe them. When it is checked,
  // followShadeRange returns at once and the heights stay as a starting point to edit.
  connect(ui->shadeRange, &QGroupBox::toggled, this, [this] {
    followShadeRange();
    updateOptionControls();
  });
  // The second argument is the key that renderOptions sends as "mode" and updateOptionControls
  // compares with "default". It must stay untranslated, while the label may change freely.
  ui->renderType->addItem(tr("Default"), QStringLiteral("default"));
  ui->renderType->addItem(tr("Gray map"), QStringLiteral("gray"));
  ui->renderType->addItem(tr("Color map"), QStringLiteral("color"));
  ui->renderType->addItem(tr("Biome map"), QStringLiteral("biome"));
  // Follow every change (drags, keys, loaded settings), not only drags.
  connect(ui->sliceAmount, &QSlider::valueChanged, ui->sliceLabel, QOverload<int>::of(&QLabel::setNum));

  // Cropping concerns the whole-world image; region images always cover whole regions.
  connect(ui->outputType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &TerralynQt::updateOptionControls);
  // These keys are also matched by isWholeImage, startRender and showRenderSummary. A new
  // single-file type has to be "image_direct" or begin with "tiny", or it will be handled as a
  // folder of images.
  ui->outputType->addItem(tr("Whole-world image"), QStringLiteral("image_direct"));
  // The tooltip indexes are positions in the order of the addItem calls, so an item inserted in
  // the middle shifts the numbers of those after it.
  ui->outputType->setItemData(0, tr("One PNG of the whole dimension, one pixel per block"), Qt::ToolTipRole);
  ui->outputType->addItem(tr("One image per region"), QStringLiteral("region"));
  ui->outputType->setItemData(1, tr("A folder of r.X.Z.png files, 512 x 512 blocks each"), Qt::ToolTipRole);
  ui->outputType->addItem(tr("One image per chunk"), QStringLiteral("chunk"));
  ui->outputType->setItemData(2, tr("A folder of 16 x 16 pixel images, one per chunk"), Qt::ToolTipRole);
  ui->outputType->addItem(tr("Small image: a pixel per chunk"), QStringLiteral("tiny_chunk"));
  ui->outputType->setItemData(3, tr("One PNG of the whole dimension, one pixel per chunk"), Qt::ToolTipRole);
  ui->outputType->addItem(tr("Smallest image: a pixel per region"), QStringLiteral("tiny_region"));
  ui->outputType->setItemData(4, tr("One PNG, one pixel per region file: where the world has land"), Qt::ToolTipRole);
  ui->outputPath->setTitle(tr("Output"));
  ui->outputPath->setBrowseType(BrowseFile::OpenDir);
  // Render needs a non-empty output path, so the button is judged again on both signals of the
  // field.
  connect(ui->outputPath, &BrowseFile::done, this, &TerralynQt::updateRenderButton);
  connect(ui->outputPath, &BrowseFile::edited, this, &TerralynQt::updateRenderButton);
}

// Empty when no world is shown or it has no dimensions, since value() gives an empty SaveData for
// an unknown path. Otherwise, with pictures in /home/u/Pictures and a name that fileNamePart
// leaves as "Home", the result is /home/u/Pictures/Terralyn/Home. Nothing is created on disk here;
// startNextDimension does that.
QString TerralynQt::defaultOutput() const {
  const SaveData data = saves.value(shownSavePath);
  if (data.dimensions.isEmpty()) return QString();
  // Qt returns an empty string when it cannot determine the location, hence the fall back to the
  // home folder.
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty()) pictures = QDir::homePath();
  return QDir(QDir(pictures).filePath(QStringLiteral("Terralyn")))
      .filePath(QString::fromStdString(fileNamePart(data.name.toStdString())));
}

// No output chosen yet (or the field emptied): a folder per world in the pictures folder,
// so that a newcomer picks a world and presses Render. An output the user typed or chose
// stays, whatever the world.
void TerralynQt::followDefaultOutput() {
  // This test must come before shownDefaultOutput is replaced. It compares the field with the
  // previous world's default; against the new one, an untouched default would pass for the user's
  // own choice and stick to the old world.
  if (!ui->outputPath->path().isEmpty() && !outputIsDefault()) return;
  // Without a world this is empty, which clears an earlier default from the field and so disables
  // Render.
  shownDefaultOutput = defaultOutput();
  ui->outputPath->setPath(shownDefaultOutput);
  updateRenderButton();
}

// The comparison is by exact text, so typing the default path by hand counts as the default too.
// An empty field never does, even while there is no default to compare with.
bool TerralynQt::outputIsDefault() const {
  return !shownDefaultOutput.isEmpty() && ui->outputPath->path() == shownDefaultOutput;
}

// Also runs from followDimensionRange when the dimension changes. With a range of -64 to 320 the
// boxes show -64 and 320, while the slice slider stops at 319. If no dimension matches, the boxes
// keep their values.
void TerralynQt::followShadeRange() {
  if (ui->shadeRange->isChecked()) return;
  for (const SaveDimension& entry : saves.value(shownSavePath).dimensions) {
    if (entry.name != currentDimension()) continue;
    ui->shadeMin->setValue(entry.minY);
    ui->shadeMax->setValue(entry.maxY);
    return;
  }
}

// Works everything out from the current state of the controls rather than from the signal that
// arrived, so it can be called at any time and in any order.
void TerralynQt::updateOptionControls() {
  const bool defaultMode = ui->renderType->currentData().toString() == QLatin1String("default");
  const QString onlyDefault = tr("Only in the Default mode: the other modes colour by height or by biome");
  enableWithReason(ui->optionNight, defaultMode, tr("Darken the map as at night, with light around torches and lava"),
                   onlyDefault);
  enableWithReason(ui->optionHeightGradient, defaultMode,
                   tr("Shade each block by its height: high land lighter, low land darker"), onlyDefault);
  // An exact match, not isWholeImage: the two "tiny" types are single files as well, but Crop does
  // not apply to them.
  enableWithReason(ui->optionCrop, ui->outputType->currentData().toString() == QLatin1String("image_direct"),
                   tr("The image covers the chunks drawn rather than whole regions, and records its top-left block"),
                   tr("Only for a whole-world image: region and chunk images cover whole regions and chunks"));
  enableWithReason(ui->reliefStrength, ui->optionRelief->isChecked(), tr("How strongly slopes are shaded"),
                   tr("Turn on Relief to set its strength"));
  enableWithReason(ui->biomeBlend, ui->optionBiomes->isChecked(),
                   tr("Blocks over which neighbouring biomes' colours blend (0: sharp borders)"),
                   tr("Turn on Biome colours to blend them"));
  // The boxes of an unchecked group are greyed by the group itself.
  const QString range = ui->shadeRange->isChecked()
                            ? tr("The lowest and highest heights spread over the shading")
                            : tr("The dimension's build range, which a render shades over; check Shade range to "
                                 "choose other heights");
  // The casts give the braced list a single element type, QWidget*, whatever the classes of the
  // two boxes.
  for (QWidget* box : {static_cast<QWidget*>(ui->shadeMin), static_cast<QWidget*>(ui->shadeMax)}) box->setToolTip(range);
  ui->sliceAmount->setToolTip(ui->slice->isChecked() ? tr("The height of the cut")
                                                     : tr("Check Slice to choose the height of the cut"));
}

void TerralynQt::setUpTooltips() {
  // Only tips that hold in every state belong here. Those that change with other controls are set
  // in updateOptionControls, which is called at the end to give them their first text.
  const std::pair<QWidget*, QString> tips[] = {
      {ui->chunkCount, tr("Chunks saved in this dimension")},
      {ui->time, tr("The world's day counter, as the game counts it: sleeping through a night moves it on")},
      {ui->lastPlayed, tr("When the game last saved the world")},
      {ui->dayTime, tr("The time of day in the world when it was last saved")},
      {ui->minecraftVersion, tr("The game version that last saved the world")},
      {ui->renderType, tr("Default: block colours with shading by height. Gray map: heights only, dark low, "
                          "light high. Color map: heights as a colour scale. Biome map: each biome in its own "
                          "colour, with a list of the biomes written beside the image")},
      {ui->optionBiomes, tr("Grass, leaves and water coloured as the game colours them in each biome: swamps dark "
                            "and brown, jungles bright, snowy land blue-green, warm oceans turquoise. Off: one green "
                            "and one blue everywhere")},
      {ui->slice, tr("Draw the world as if cut off at this height: what is below the cut shows from above")},
      {ui->optionCavemode, tr("Look under the surface: draw the caves below the top layer")},
      {ui->optionOpaque, tr("Water and glass drawn solid: you see their surface, not what is under them")},
      {ui->outputType, tr("What to write")},
      {ui->outputPath, tr("The file or folder the map is written to. Until you choose one: a folder per world in "
                          "your pictures folder")},
      {ui->threadCount, tr("How many chunks are drawn at the same time; one per processor core is fastest")},
      {ui->colorsPath, tr("The file that gives each block its colour")},
      {ui->openFolder, tr("Open the output's folder when the render is done")},
      {ui->autoClose, tr("Quit the program when the render is done")},
  };
  for (const auto& [widget, tip] : tips) widget->setToolTip(tip);
  updateOptionControls();
}

void TerralynQt::setUpAdvancedTab() {
  // A switch that never did anything: not shown.
  ui->disableHeightmap->hide();
  ui->colorsPath->setTitle(tr("Colours"));
  ui->colorsPath->setBrowseType(BrowseFile::OpenFile);
  ui->colorsPath->setFileType(tr("BlockColor files (*.conf)"));
}

// For the selected dimension. A render of all dimensions passes each one explicitly, because the
// selection does not move along with it.
OptionMap TerralynQt::renderOptions() const { return renderOptions(currentDimension()); }

// Built afresh on each call, for a render and for the report of blocks without a colour. A key is
// left out when its control is off or empty, so absence means "not asked for".
OptionMap TerralynQt::renderOptions(const QString& dimension) const {
  OptionMap options;
  options["threads"] = ui->threadCount->value();
  const QString colors = ui->colorsPath->path();
  if (!colors.isEmpty()) {
    std::string path = colors.toStdString();
    // The default name means the colour file shipped with the program unless the user
    // keeps one of that name in the working folder.
    if (colors == defaultColorsName && !QFileInfo::exists(colors)) {
      // The test above compares the whole text, so a full path ending in the default name is never
      // swapped. If no installed file is found, the bare name is passed on unchanged.
      const std::string installed = defaultColorFile();
      if (!installed.empty()) path = installed;
    }
    options["colors"] = path;
  }
  // Later packs win, as in the game.
  if (const QStringList packs = ui->packs->packs(); !packs.isEmpty()) {
    // Keeps the panel's order; sorting or removing entries here would change which pack wins.
    std::vector<std::string> paths;
    for (const QString& pack : packs) paths.push_back(pack.toStdString());
    options["packs"] = paths;
  }
  // The world and dimension decide the dimension's type: its range, ceiling and sky.
  const QString world = saves.value(shownSavePath).world;
  // Both or neither: a dimension's id says nothing without the world it belongs to.
  if (!world.isEmpty() && !dimension.isEmpty()) {
    options["world"] = world.toStdString();
    options["dimension"] = dimension.toStdString();
  }
  options["imageType"] = ui->outputType->currentData().toString().toStdString();
  options["mode"] = ui->renderType->currentData().toString().toStdString();
  // The key's presence switches slicing on, not its value, because 0 and negative heights are
  // valid cuts.
  if (ui->slice->isChecked()) options["slice"] = ui->sliceAmount->value();
  if (ui->optionNight->isChecked()) options["night"] = true;
  if (ui->optionOpaque->isChecked()) options["opaque"] = true;
  if (ui->optionCavemode->isChecked()) options["cave"] = true;
  if (ui->optionHeightGradient->isChecked()) options["heightgradient"] = true;
  if (ui->optionUnfinished->isChecked()) options["unfinished"] = true;
  if (ui->optionRoof->isChecked()) options["roof"] = true;
  if (ui->optionCrop->isChecked()) options["crop"] = true;
  // While unchecked, the boxes still display the dimension's range, but nothing is sent.
  if (ui->shadeRange->isChecked()) {
    options["shadeMin"] = ui->shadeMin->value();
    options["shadeMax"] = ui->shadeMax->value();
  }
  // The strength itself stands for the switch here. Biomes need a separate flag below, because a
  // blend of 0 is a real setting: sharp borders.
  if (ui->optionRelief->isChecked()) options["relief"] = ui->reliefStrength->value();
  if (ui->optionWaterDepth->isChecked()) options["waterdepth"] = true;
  if (ui->optionBiomes->isChecked()) {
    options["biomes"] = true;
    options["biomeBlend"] = ui->biomeBlend->value();
  }
  return options;
}

QString TerralynQt::renderOutput() const { return renderOutput(currentDimension(), false); }

// startRender asks about overwriting the path this gives, and startNextDimension writes to it, so
// both must pass the same arguments. A path that is neither an existing folder nor the default is
// returned as typed, such as map.png. In an existing folder, a whole image gets a file name of its
// own, while region or chunk images of a single dimension go straight into the folder.
QString TerralynQt::renderOutput(const QString& dimension, bool several) const {
  const QString output = ui->outputPath->path();
  const bool image = isWholeImage(ui->outputType->currentData().toString());
  // The default output is a folder, made when the render starts.
  if (!(QFileInfo(output).isDir() || outputIsDefault()) || (!image && !several && !outputIsDefault())) return output;
  std::vector<std::string> dimensions;
  for (const SaveDimension& entry : saves.value(shownSavePath).dimensions) dimensions.push_back(entry.name.toStdString());
  // For folders, chopped(4) below removes the last four characters, the length of ".png", so an
  // extension of another length in this name would need another count.
  const QString name = QString::fromStdString(
      imageFileName(saves.value(shownSavePath).name.toStdString(), dimension.toStdString(), dimensions));
  // Region outputs that share a folder go into folders named as their images would be.
  return QDir(output).filePath(image ? name : name.chopped(4));
}
