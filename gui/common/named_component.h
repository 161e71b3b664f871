// How every window names its components: the component name is the object
// name, which language files and tests look up, and the accessible
// description, by which screen readers and outside test drivers find it.
#pragma once

#include <QString>

// Gives a component its name and an accessible name where no label says what
// it is.
template <typename W>
W* NamedComponent(W* widget, const char* name, const QString& accessibleName = QString())
{
    widget->setObjectName(QLatin1String(name));
    widget->setAccessibleDescription(QLatin1String(name));
    if (!accessibleName.isEmpty())
        widget->setAccessibleName(accessibleName);
    return widget;
}
