// Applying a language tree to Qt objects.  The texts name the properties the
// forms were designed with (Caption, Hint, Title, Filter, Width); each maps to
// what the Qt object shows.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/multi_language.h"

namespace {

// The column collection of an item view, and one of its columns: transient
// targets made during an apply, not components (nothing is looked up in them).
class ColumnCollection : public QObject {
public:
    explicit ColumnCollection(QAbstractItemView* view) : View(view) {}
    // Not owned; the view has to outlive the apply that made this object.
    QAbstractItemView* View;
};

// Like the collection, this class has no Q_OBJECT macro, so the code below recognises it with
// dynamic_cast; qobject_cast needs that macro.
class Column : public QObject {
public:
    Column(QAbstractItemView* view, int index) : View(view), Index(index) {}
    QAbstractItemView* View;
    int Index;
};

// Numbers are accepted as text too, so a caption stored as the integer 12 shows as "12". For any
// other kind of value the result is false and out is left as it was.
bool AsText(const OrvelMultiValue& value, QString* out)
{
    if (const std::string* text = std::get_if<std::string>(&value))
        *out = QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
    else if (const uint32_t* n = std::get_if<uint32_t>(&value))
        *out = QString::number(*n);
    else if (const double* d = std::get_if<double>(&value))
        *out = QString::number(*d);
    else
        return false;
    return true;
}

// Text is refused even if it holds digits. A fraction is cut off, not rounded: 80.9 gives 80.
bool AsInteger(const OrvelMultiValue& value, int* out)
{
    if (const uint32_t* n = std::get_if<uint32_t>(&value)) {
        if (*n > 100000)  // no width is that large; refuse rather than wrap
            return false;
        *out = static_cast<int>(*n);
        return true;
    }
    if (const double* d = std::get_if<double>(&value)) {
        if (*d < 0 || *d > 100000)
            return false;
        *out = static_cast<int>(*d);
        return true;
    }
    return false;
}

QHeaderView* HeaderOf(QAbstractItemView* view)
{
    if (auto* tree = qobject_cast<QTreeView*>(view))
        return tree->header();
    // Views other than trees have no header here, so a column width is refused for them while a
    // column caption can still be set through the model.
    return nullptr;
}

// Handles the two properties a column has. The caption goes to the model and the width to the
// view's header, so the caption succeeds only if the model accepts header data.
bool SetColumn(Column* column, const std::string& name, const OrvelMultiValue& value)
{
    QAbstractItemModel* model = column->View->model();
    if (!model || column->Index >= model->columnCount())
        return false;
    if (name == "Caption") {
        QString text;
        return AsText(value, &text) && model->setHeaderData(column->Index, Qt::Horizontal, text);
    }
    int width = 0;
    QHeaderView* header = HeaderOf(column->View);
    if (name == "Width" && header && AsInteger(value, &width)) {
        // The index is the logical one, so the width reaches the right column even after the user
        // has dragged the columns into another order.
        header->resizeSection(column->Index, width);
        return true;
    }
    return false;
}

// The tab widget that shows page as one of its tabs, and the tab's index.
QTabWidget* TabOf(QWidget* page, int* index)
{
    // QTabWidget keeps its pages in an inner stacked widget, which makes the tab widget the page's
    // grandparent, not its parent.
    QWidget* stack = page->parentWidget();
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    *index = tabs ? tabs->indexOf(page) : -1;
    return *index >= 0 ? tabs : nullptr;
}

// The order of the tests matters. A menu is itself a window, so it must be caught before the
// window test or its title would go to the window title. The tab test comes last: a group box used
// directly as a tab page gets its own title, and only a page of no other listed kind renames its
// tab.
bool SetCaption(QObject* target, const QString& text)
{
    int tab = -1;
    if (auto* action = qobject_cast<QAction*>(target))
        action->setText(text);
    else if (auto* menu = qobject_cast<QMenu*>(target))
        menu->setTitle(text);
    else if (auto* widget = qobject_cast<QWidget*>(target); widget && widget->isWindow())
        widget->setWindowTitle(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(target))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(target))
        label->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(target))
        group->setTitle(text);
    else if (QTabWidget* tabs = widget ? TabOf(widget, &tab) : nullptr)
        tabs->setTabText(tab, text);  // a page's caption is its tab's text
    else
        return false;
    return true;
}

bool SetHint(QObject* target, const QString& text)
{
    if (auto* action = qobject_cast<QAction*>(target)) {
        action->setToolTip(text);
        action->setStatusTip(text);
        // For an action marked this way the hint also becomes its text and the accessible name of
        // the tool buttons showing it. A caption for the same action writes the same text, so
        // whichever property is applied later wins.
        if (action->property("orvelToolButton").toBool()) {
            action->setText(text);
            for (QObject* shown : action->associatedObjects())
                if (auto* button = qobject_cast<QToolButton*>(shown))
                    button->setAccessibleName(text);
        }
    } else if (auto* widget = qobject_cast<QWidget*>(target)) {
        widget->setToolTip(text);
        widget->setStatusTip(text);
    } else {
        return false;
    }
    return true;
}

// The caller passes only "Title" or "Filter", which is why the second branch does not test the
// name.
bool SetDialogText(QObject* target, const std::string& name, const QString& text)
{
    auto* dialog = dynamic_cast<OrvelFileDialogSettings*>(target);
    if (!dialog)
        return false;
    if (name == "Title")
        dialog->Title = text;
    else
        dialog->Filter = text;
    return true;
}

bool SetWidth(QObject* target, const OrvelMultiValue& value)
{
    int width = 0;
    auto* widget = qobject_cast<QWidget*>(target);
    if (!widget || !AsInteger(value, &width))
        return false;
    // Only the width comes from the language tree; the current height is kept.
    widget->resize(width, widget->height());
    return true;
}

std::string OrvelObjectName(QObject* object) { return object->objectName().toStdString(); }

}  // namespace

// Applies one value to one object; false means that the name, the value or the object did not fit.
// Columns are dealt with first because "Caption" and "Width" mean something else for them. "Width"
// is taken before the conversion to text because it needs the number itself.
bool OrvelMultiProperty::Apply(QObject* target) const
{
    if (auto* column = dynamic_cast<Column*>(target))
        return SetColumn(column, Name, Value);
    if (Name == "Width")
        return SetWidth(target, Value);
    QString text;
    if (!AsText(Value, &text))
        return false;
    if (Name == "Caption")
        return SetCaption(target, text);
    if (Name == "Hint")
        return SetHint(target, text);
    if (Name == "Title" || Name == "Filter")
        return SetDialogText(target, Name, text);
    return false;
}

// Values in this section go to the target itself, and subsections go to the descendants whose
// object names they bear. Results of the children are ignored, so one text that does not fit does
// not stop the rest.
bool OrvelMultiObj::Apply(QObject* target) const
{
    // Columns and collections are not components: nothing below them is named.
    bool component = !dynamic_cast<Column*>(target) && !dynamic_cast<ColumnCollection*>(target);
    for (const auto& child : Children) {
        if (!child->IsSection) {
            child->Apply(target);
            continue;
        }
        if (!component)
            continue;
        QString name = QString::fromStdString(child->Name);
        // The search covers all levels below the target, so a section need not repeat the nesting
        // of layouts and panels. A component that is really named "Columns" is found here and
        // takes precedence over the column collection.
        if (QObject* owned = target->findChild<QObject*>(name)) {
            child->Apply(owned);
        } else if (child->Name == "Columns") {
            if (auto* view = qobject_cast<QAbstractItemView*>(target)) {
                ColumnCollection columns(view);
                child->Apply(&columns);
            }
        }
    }
    return true;
}

// Here the section names are column numbers. "Columns" with a section "1" holding Width 120
// resizes column 1 to 120; a name that is no number, or a number outside the model's columns, is
// skipped.
bool OrvelMultiColumns::Apply(QObject* target) const
{
    auto* columns = dynamic_cast<ColumnCollection*>(target);
    // A section named "Columns" can also match an ordinary component, which is then treated like
    // any other.
    if (!columns)
        return OrvelMultiObj::Apply(target);
    QAbstractItemModel* model = columns->View->model();
    int count = model ? model->columnCount() : 0;
    for (const auto& child : Children) {
        bool ok = false;
        int index = QString::fromStdString(child->Name).toInt(&ok, 10);
        if (!ok || index < 0 || index >= count)
            continue;
        Column column(columns->View, index);
        child->Apply(&column);
    }
    return true;
}

bool OrvelMultiLanguage::ApplyToForm(QObject* form) const
{
    // The snapshot is held to the end of the function, because section points into the tree it
    // owns.
    std::shared_ptr<const OrvelMultiTree> tree = Snapshot();
    if (!tree || !form)
        return false;
    const OrvelMultiProperty* section = tree->Root.FindChild(OrvelObjectName(form));
    if (!section || !section->IsSection)
        return false;
    section->Apply(form);
    // True says that the form has a section, not that every text in it found its object.
    return true;
}
