// The settings of one file dialog of a form (title, filter, default suffix),
// a component of its own so that language texts reach it by name and the
// prompter shows the dialog with them.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class OrvelFileDialogSettings : public QObject {
    Q_OBJECT

public:
    OrvelFileDialogSettings(QObject* owner, const QString& name, const QString& title, const QString& filter,
                            const QString& defaultSuffix = QString());

    QString Title;
    QString DefaultSuffix;
    // The filter as the language texts write it: "Text|*.x;*.y|Text|*.z".
    QString Filter;

    // The same filter as Qt's file dialogs take it: "Text (*.x *.y)" per entry.
    QStringList QtFilters() const;
};

// "A|*.x;*.y|B|*.z" → {"A (*.x *.y)", "B (*.z)"}: each description keeps its
// text and gets its patterns after it; "*.*" becomes "*".  A trailing
// description without patterns is dropped.
QStringList ConvertDialogFilter(const QString& filter);
