// A small window of the drag drivers that drags the local files it was given
// as a URI list, as a file manager does, once the mouse moves past the drag
// distance with the left button down.
#pragma once

#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

class FileSource : public QLabel {
public:
    explicit FileSource(QStringList files) : QLabel(QStringLiteral("Files")), files_(std::move(files))
    {
        setAlignment(Qt::AlignCenter);
        setWindowTitle(QStringLiteral("Source"));
        resize(110, 110);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { pressed_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - pressed_).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& file : files_)
            urls << QUrl::fromLocalFile(file);
        data->setUrls(urls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

private:
    QStringList files_;
    QPoint pressed_;
};
