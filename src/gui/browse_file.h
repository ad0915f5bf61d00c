// A path field: a line edit with a "Browse" button that opens the matching file dialog
// (save a file, open a file or choose a folder) and reports the chosen path.
#pragma once

#include <QWidget>

namespace Ui {
class BrowseFile;
}

class BrowseFile : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
  Q_PROPERTY(QString fileType READ fileType WRITE setFileType NOTIFY fileTypeChanged)
  Q_PROPERTY(BrowseType browseType READ browseType WRITE setBrowseType NOTIFY browseTypeChanged)

public:
  enum BrowseType { SaveFile = 0, OpenFile = 1, OpenDir = 2 };
  Q_ENUM(BrowseType)

  explicit BrowseFile(QWidget* parent = nullptr);
  ~BrowseFile() override;

  QString title() const { return title_; }
  QString fileType() const { return fileType_; }
  BrowseType browseType() const { return browseType_; }
  void setTitle(const QString& title);
  void setFileType(const QString& fileType);
  void setBrowseType(BrowseType type);

  // The field's text; setPath replaces it without emitting done().
  QString path() const;
  void setPath(const QString& path);

signals:
  // A path was chosen in the dialog, or typed and confirmed with Enter.
  void done(QString path);
  void cancel();
  // The user changed the text by hand (not emitted by setPath).
  void edited(QString text);
  void titleChanged();
  void fileTypeChanged();
  void browseTypeChanged();

public slots:
  // Opens the dialog at `path`; a null path starts at the field's text, else the current
  // folder. A dialog closed without a choice emits cancel() and changes nothing.
  void browse(QString path = QString());

private:
  Ui::BrowseFile* ui;
  QString title_;
  QString fileType_;
  BrowseType browseType_ = SaveFile;
};
