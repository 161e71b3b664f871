// The question asked when an item being added, dropped or moved already
// exists in the target folder: overwrite it, keep it, the same for every
// following item, or stop the command.
#pragma once

#include <QDialog>

class OrvelMultiLanguage;
class QLabel;
class QPushButton;

class TISOOWQueryForm : public QDialog {
    Q_OBJECT
public:
    // language may be null (the English design texts stay).
    TISOOWQueryForm(QWidget* owner, const OrvelMultiLanguage* language);

    QLabel* Image1 = nullptr;
    QLabel* MessageLabel = nullptr;
    QPushButton* YesBtn = nullptr;
    QPushButton* NoBtn = nullptr;
    QPushButton* AllYesBtn = nullptr;
    QPushButton* AllNoBtn = nullptr;
    QPushButton* BitBtn5 = nullptr;
};

// Shows the question modally with text in its message line: 6 overwrite,
// 7 keep, 10 overwrite this and all following, 9 keep this and all
// following, 2 stop (also when the window is closed).
int AskOverwriteWithForm(QWidget* owner, const OrvelMultiLanguage* language, const QString& text);
