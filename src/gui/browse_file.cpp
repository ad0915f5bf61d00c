#include "gui/browse_file.h"

#include <QDir>
#include <QFileDialog>

#include "ui_browse_file.h"

BrowseFile::BrowseFile(QWidget* parent) : QWidget(parent), ui(new Ui::BrowseFile) {
  ui->setupUi(this);
  connect(ui->browseButton, &QPushButton::clicked, this, [this] { browse(QString()); }, Qt::DirectConnection);
  connect(ui->browsePath, &QLineEdit::textEdited, this, &BrowseFile::edited);
  // Typing a path and pressing Enter is as much a choice as picking it in the dialog.
  connect(ui->browsePath, &QLineEdit::returnPressed, this, [this] {
    if (!path().isEmpty()) emit done(path());
  });
}

BrowseFile::~BrowseFile() { delete ui; }

void BrowseFile::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  emit titleChanged();
}

void BrowseFile::setFileType(const QString& fileType) {
  if (fileType == fileType_) return;
  fileType_ = fileType;
  emit fileTypeChanged();
}

void BrowseFile::setBrowseType(BrowseType type) {
  if (type == browseType_) return;
  browseType_ = type;
  emit browseTypeChanged();
}

QString BrowseFile::path() const { return ui->browsePath->text(); }

void BrowseFile::setPath(const QString& path) { ui->browsePath->setText(path); }

void BrowseFile::browse(QString path) {
  if (path.isNull()) path = this->path().isEmpty() ? QDir::currentPath() : this->path();
  QString result;
  switch (browseType_) {
  case SaveFile:
    result = QFileDialog::getSaveFileName(this, title_, path, fileType_);
    break;
  case OpenFile:
    result = QFileDialog::getOpenFileName(this, title_, path, fileType_);
    break;
  case OpenDir:
    result = QFileDialog::getExistingDirectory(this, title_, path, QFileDialog::ShowDirsOnly);
    break;
  }
  // Some dialogs report a cancel as an empty rather than a null string; neither is a path.
  if (result.isEmpty()) {
    emit cancel();
    return;
  }
  setPath(result);
  emit done(result);
}
