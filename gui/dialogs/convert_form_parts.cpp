/*
 * Builds one titled group with a path editor, which takes the spare width, and a browse button;
 * connecting the button is left to the caller.
 */
#include "gui/dialogs/convert_form_parts.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

PathRow MakePathRow(QWidget* owner, const char* groupName, const QString& caption, QWidget* edit,
                    const char* browseName)
{
    PathRow row;
    row.Group = NamedComponent(new QGroupBox(caption, owner), groupName);
    auto* layout = new QHBoxLayout(row.Group);
    // Adding edit to the layout makes it a child of the group, so it is deleted with it.
    layout->addWidget(edit, 1);
    row.Browse = NamedComponent(new QPushButton(row.Group), browseName, QObject::tr("Browse"));
    row.Browse->setIcon(owner->style()->standardIcon(QStyle::SP_DirOpenIcon));
    row.Browse->setToolTip(QObject::tr("Browse"));
    layout->addWidget(row.Browse);
    return row;
}
