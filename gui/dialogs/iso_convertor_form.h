// The convertor dialog of the Tools converters: a source file and an output
// file; "Convert" only with both.
#pragma once

#include <QDialog>

class OrvelFileDialogSettings;
class OrvelMultiLanguage;
class OrvelPrompter;
class QComboBox;
class QLineEdit;
class QPushButton;

class TISOConvertorForm : public QDialog {
    Q_OBJECT
public:
    TISOConvertorForm(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language);

    QLineEdit* SrcFileEdit = nullptr;
    QComboBox* DstFileEdit = nullptr;
    QPushButton* ConvertBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;
    // The caller sets their titles, filters and default extensions.
    OrvelFileDialogSettings* SrcOpenDialog = nullptr;
    OrvelFileDialogSettings* DstSaveDialog = nullptr;

    QString SourcePath() const;
    QString TargetPath() const;

private:
    void BrowseSource();
    void BrowseTarget();
    void UpdateConvert();

    OrvelPrompter& prompter_;
};
