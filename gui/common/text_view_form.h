// The program's own read-only text window.  "View with text viewer" shows a
// file here when no text viewer program is set: the file is read as text
// whatever its name says it is, so a page, a launcher or a script taken out
// of an image is never opened, let alone run, by the desktop's handler for
// its own type.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;

class TTextViewForm : public QDialog {
    Q_OBJECT
public:
    // The most of a file the window reads: a text to read, not a disc's
    // worth of bytes in memory.
    static constexpr qint64 kMostBytes = qint64{8} << 20;

    // A window (freed when closed) titled with the file's name; Load fills it.
    explicit TTextViewForm(QWidget* owner);

    // Reads path into the window; false when it cannot be read.
    bool Load(const QString& path);

    QPlainTextEdit* TextViewMemo = nullptr;
    QLabel* TextViewStatus = nullptr;
};

// Shows path read-only in a new TTextViewForm; the window, or null when the
// file cannot be read.
TTextViewForm* ShowFileAsText(QWidget* owner, const QString& path);
