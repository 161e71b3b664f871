#include "fat/forms/disk_drag_data.h"

#include <QCoreApplication>
#include <QDir>

#include "fat/forms/disk_pane.h"
#include "gui/mainwindow/tessarn_form.h"
#include "platform/work_folder.h"

const QString kOrvelISOFormat = QStringLiteral("Orvel ISO Format");
const QString kOrvelISOInternalFormat = QStringLiteral("OrvelISO Internal Format");

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
}

CImpDIDataObject::CImpDIDataObject(TTessarnFormDiskPane* owner, OrvelDIObject* sourceFolder, bool fromList)
    : Owner(owner), SourceFolder(sourceFolder), FromList(fromList)
{
}

CImpDIDataObject::~CImpDIDataObject()
{
    // A folder nobody took goes with the drag.
    if (Extracted && !FolderHandedOver && !ExtractFolder.empty())
        orvel::platform::RemoveWorkFolder(ExtractFolder);
}

QStringList CImpDIDataObject::formats() const { return {kUriList, kOrvelISOFormat, kOrvelISOInternalFormat}; }

bool CImpDIDataObject::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant CImpDIDataObject::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType == kOrvelISOInternalFormat)
        return QByteArray::number(QCoreApplication::applicationPid());
    if (mimeType != kUriList && mimeType != kOrvelISOFormat)
        return QMimeData::retrieveData(mimeType, type);
    Render();
    if (mimeType == kOrvelISOFormat) {
        // The taker removes the folder when it is done with the files.
        FolderHandedOver = FolderHandedOver || Extracted;
        return UriList(true);
    }
    if (Extracted && !FolderHandedOver && Owner) {
        // The files must outlive the drag: the target reads them after the
        // drop; the main window removes the folder when it ends.
        Owner->Form().TempFiles.push_back(ExtractFolder);
        FolderHandedOver = true;
    }
    QVariantList list;
    for (const QUrl& url : urls_)
        list.append(url);
    return list;
}

QByteArray CImpDIDataObject::UriList(bool withFolder) const
{
    QByteArray text;
    if (withFolder && Extracted)
        text += QUrl::fromLocalFile(QString::fromStdString(ExtractFolder)).toEncoded() + "\r\n";
    for (const QUrl& url : urls_)
        text += url.toEncoded() + "\r\n";
    return text;
}

void CImpDIDataObject::Render() const
{
    if (Extracted || !Owner)
        return;
    ExtractFolder = orvel::platform::CreateWorkFolder("OrvelISO_");
    if (ExtractFolder.empty())
        return;
    Owner->ExtractDiskItemsTo(ExtractFolder, &ItemNames);
    Extracted = true;
    // What was written, as it was written: extraction may have had to
    // change a name that cannot stand on disk.
    const QDir folder(QString::fromStdString(ExtractFolder));
    for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot, QDir::Name))
        urls_.append(QUrl::fromLocalFile(folder.filePath(entry)));
}
