/*
 * Answers with a file list under one format and puts off the extraction until that list is read.
 * The result is kept, so later reads return the same URLs.
 */
#include "gui/dialogs/search_drag_data.h"

#include <QDir>
#include <QUrl>
#include <cstdlib>

#include "gui/dialogs/tessarn_search.h"

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
}

TSearchDragData::TSearchDragData(TTessarnSearch* search, std::string tempFolder)
    : search_(search), tempFolder_(std::move(tempFolder))
{
}

QStringList TSearchDragData::formats() const { return {kUriList}; }

bool TSearchDragData::hasFormat(const QString& mimeType) const { return mimeType == kUriList; }

QVariant TSearchDragData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != kUriList)
        return QMimeData::retrieveData(mimeType, type);
    Render();
    QVariantList list;
    for (const QUrl& url : urls_) list.append(url);
    return list;
}

void TSearchDragData::Render() const
{
    if (rendered_ || !search_)
        return;
    // Set before the work starts, so a failed attempt is not repeated: later requests get the
    // same, perhaps empty, list.
    rendered_ = true;
    std::string pattern = (tempFolder_.empty() ? QDir::tempPath().toStdString() : tempFolder_) + "/dragXXXXXX";
    // mkdtemp replaces the six X in pattern itself, so afterwards pattern is the real path.
    if (!mkdtemp(pattern.data()))
        return;
    folder_ = QString::fromStdString(pattern);
    std::vector<std::string> names;
    search_->ExtractSelectedTo(pattern, &names);
    // What was written, as it was written: extraction may have changed a
    // name that cannot stand on disk.
    const QDir folder(folder_);
    for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        urls_.append(QUrl::fromLocalFile(folder.filePath(entry)));
}
