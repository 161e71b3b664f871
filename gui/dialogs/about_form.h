// The about box: the program's icon, its title and version.
#pragma once

#include <QDialog>

class OrvelMultiLanguage;
class QLabel;
class QPushButton;

// The version the about box shows, and the build number after it.
constexpr char kOrvelProgramVersion[] = "1.0";
constexpr int kOrvelBuildNumber = 1;

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    TAboutForm(QWidget* owner, const OrvelMultiLanguage& language);

    QLabel* ProgramIcon = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    QPushButton* BitBtn1 = nullptr;
};
