// Small pieces the convert and conversion dialogs share: the source and
// output rows.
#pragma once

#include <QString>

#include "gui/common/named_component.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

// A group with a path edit and a browse button beside it.
struct PathRow {
    QGroupBox* Group = nullptr;
    QPushButton* Browse = nullptr;
};
PathRow MakePathRow(QWidget* owner, const char* groupName, const QString& caption, QWidget* edit,
                    const char* browseName);
