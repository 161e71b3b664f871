// The data of a drag out of a search window.  The hits become files only
// when a drop target asks for file names: the first request extracts the
// selected hits into a new folder below the run's temporary folder and
// answers with exactly the files written there.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <string>

class TTessarnSearch;

class TSearchDragData : public QMimeData {
    Q_OBJECT

public:
    TSearchDragData(TTessarnSearch* search, std::string tempFolder);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The folder the hits went to; empty until a target asked.
    QString Folder() const { return folder_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    void Render() const;

    QPointer<TTessarnSearch> search_;
    std::string tempFolder_;
    mutable bool rendered_ = false;
    mutable QString folder_;
    mutable QList<QUrl> urls_;
};
