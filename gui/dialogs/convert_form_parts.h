// Small pieces the convert and conversion dialogs share: named components
// with their accessible description, and the source and output rows.
#pragma once

#include <QString>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

// Gives a component its name and, as every window does, the name as its
// accessible description; an accessible name where no label says what it is.
template <typename W>
W* NamedComponent(W* widget, const char* name, const QString& accessibleName = QString())
{
    widget->setObjectName(QLatin1String(name));
    widget->setAccessibleDescription(QLatin1String(name));
    if (!accessibleName.isEmpty())
        widget->setAccessibleName(accessibleName);
    return widget;
}

// A group with a path edit and a browse button beside it.
struct PathRow {
    QGroupBox* Group = nullptr;
    QPushButton* Browse = nullptr;
};
PathRow MakePathRow(QWidget* owner, const char* groupName, const QString& caption, QWidget* edit,
                    const char* browseName);
