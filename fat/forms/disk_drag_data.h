// The data of a drag out of the disk-image pane.  The dragged items become
// files only when a drop target asks for them: the first request extracts
// them into a new work folder in the temporary path, and the answer names
// exactly what was written there.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <string>
#include <vector>

class OrvelDIObject;
class TTessarnFormDiskPane;

// The two formats the program's copies exchange: the hand-over list (the
// extraction folder first, then the items, as a URI list) and the sending
// process's id.
extern const QString kOrvelISOFormat;
extern const QString kOrvelISOInternalFormat;

class CImpDIDataObject : public QMimeData {
    Q_OBJECT

public:
    // sourceFolder: for a drag from the list the folder on show, for one
    // from the tree its parent.
    CImpDIDataObject(TTessarnFormDiskPane* owner, OrvelDIObject* sourceFolder, bool fromList);
    ~CImpDIDataObject() override;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    // The extracted items' paths (empty until a target asked).
    QList<QUrl> Files() const { return urls_; }

    mutable bool Extracted = false;
    mutable std::vector<std::string> ItemNames;
    mutable std::string ExtractFolder;
    // The folder is looked after by someone else: the main window's list of
    // folders removed at exit, or another copy of the program that took it.
    mutable bool FolderHandedOver = false;
    QPointer<TTessarnFormDiskPane> Owner;
    OrvelDIObject* SourceFolder;
    const bool FromList;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    void Render() const;
    QByteArray UriList(bool withFolder) const;

    mutable QList<QUrl> urls_;
};
