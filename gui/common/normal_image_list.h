// The main window's picture list for menus and tool bars.  Pictures sit at
// fixed indexes, so the windows made in code name a picture by its number,
// as the window's own components do.  The list is a child object of the
// window named "NormalImageList" and is found by that name like the
// window's other components; whoever needs it first makes it.
#pragma once

#include <QIcon>
#include <QObject>
#include <vector>

class QWidget;

class OrvelNormalImageList : public QObject {
    Q_OBJECT

public:
    explicit OrvelNormalImageList(QObject* parent = nullptr);

    // The window's list, made on the first call.
    static OrvelNormalImageList& Of(QWidget& window);

    // Puts icon at index, growing the list with empty places as needed.
    void Put(int index, const QIcon& icon);
    // The picture at index, or a null icon where there is none.
    QIcon Icon(int index) const;
    bool Has(int index) const { return !Icon(index).isNull(); }
    int Count() const { return static_cast<int>(icons_.size()); }

private:
    std::vector<QIcon> icons_;
};
