// Tells the test driving a drag with the real mouse where the drag is: it
// prints "OVER name" when a drag first moves over a view of this program
// (name: the view's objectName, the owner's for a scroll area's viewport).
// The test releases the button only after the target's line: a release that
// comes before the drag reached the target drops nothing, or elsewhere.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <cstdio>

class DragReport : public QObject {
public:
    // Sees every event of the application, before the receiver.
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::DragMove) {
            const QString name = ViewName(receiver);
            if (name != last_) {
                std::printf("OVER %s\n", name.toUtf8().constData());
                std::fflush(stdout);
            }
            last_ = name;
        } else if (event->type() == QEvent::Drop || event->type() == QEvent::DragLeave) {
            last_.clear();
        }
        return false;
    }

private:
    static QString ViewName(QObject* receiver)
    {
        const bool viewport = receiver->objectName() == QLatin1String("qt_scrollarea_viewport");
        return (viewport && receiver->parent() ? receiver->parent() : receiver)->objectName();
    }

    QString last_;
};
