#include "gui/common/normal_image_list.h"

#include <QWidget>

namespace {

// More places than the window's lists ever hold: an index past it is a
// mistake of the caller, not a reason to grow without bound.
constexpr int kMostPictures = 1024;

}  // namespace

OrvelNormalImageList::OrvelNormalImageList(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("NormalImageList"));
}

OrvelNormalImageList& OrvelNormalImageList::Of(QWidget& window)
{
    auto* list = window.findChild<OrvelNormalImageList*>(QStringLiteral("NormalImageList"),
                                                         Qt::FindDirectChildrenOnly);
    return list ? *list : *new OrvelNormalImageList(&window);
}

void OrvelNormalImageList::Put(int index, const QIcon& icon)
{
    if (index < 0 || index >= kMostPictures)
        return;
    if (static_cast<size_t>(index) >= icons_.size())
        icons_.resize(static_cast<size_t>(index) + 1);
    icons_[static_cast<size_t>(index)] = icon;
}

QIcon OrvelNormalImageList::Icon(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= icons_.size())
        return QIcon();
    return icons_[static_cast<size_t>(index)];
}
