// "CD/DVD Image Conversion": the source image, the output format and the
// output file.  Fixed English texts.
#pragma once

#include <QDialog>

class OrvelFileDialogSettings;
class OrvelPrompter;
class QComboBox;
class QLineEdit;
class QPushButton;

class TOrvelConversionForm : public QDialog {
    Q_OBJECT
public:
    TOrvelConversionForm(QWidget* owner, OrvelPrompter& prompter);

    QLineEdit* SrcFileEdit = nullptr;
    QComboBox* OutputFormatComboBox = nullptr;
    QComboBox* DstFileEdit = nullptr;
    QPushButton* ConvertBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;
    OrvelFileDialogSettings* SrcOpenDialog = nullptr;
    OrvelFileDialogSettings* DstSaveDialog = nullptr;

private:
    void UpdateConvert();

    OrvelPrompter& prompter_;
};
