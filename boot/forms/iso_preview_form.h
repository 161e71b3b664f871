// The menu preview: the 80 x 25 text screen of a multi-boot menu, white on
// black in a fixed-pitch font.
#pragma once

#include <QDialog>
#include <QFont>

class QPlainTextEdit;
struct BootFormContext;

// The font of the text screen: preferred when it resolves to a face that
// really is fixed-pitch, else the first installed fixed-pitch family, at
// preferred's size.
QFont TextScreenFont(const QFont& preferred);

class TISOPreviewForm : public QDialog {
    Q_OBJECT

public:
    TISOPreviewForm(const BootFormContext& context, QWidget* owner = nullptr);

    void FormCreate();
    // The screen text, lines ended by CR LF.
    void SetText(const QString& text);

    QPlainTextEdit* PrevMemo = nullptr;

private:
    const BootFormContext& context_;
};
