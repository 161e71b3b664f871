/*
 * Builds 16 x 16 pictures over white, alters them pixel by pixel and turns white into transparency
 * at the end. The constructor lays down the fixed folder and drive pictures, and file pictures are
 * appended behind them as they are first asked for. ForName and ForPath both find a MIME type,
 * fetch its shared entry from TypeOf and let VariantOf return or make the picture's index. Indexes
 * stay valid because icons_ only grows.
 */
#include "gui/common/pane_icons.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace {

constexpr int kSide = 16;
constexpr QRgb kWhite = 0xFFFFFFFFu;

// The top byte is masked out, so a pixel counts as white whatever its alpha.
bool IsWhite(QRgb pixel) { return (pixel & 0x00FFFFFFu) == 0x00FFFFFFu; }

// What decides a file's type by its name: the text after the last dot,
// lower case; a name without a dot is looked at whole (the database knows
// names such as "Makefile").
std::string NameKey(const std::string& name)
{
    // Byte-wise: this runs for every row of a sort by type, and only ASCII
    // letters differ in case among the extensions that matter.
    size_t dot = name.rfind('.');
    // The slash keeps whole names apart from extensions: "README.TXT" becomes ".txt", while
    // "Makefile" becomes "/makefile".
    std::string key = dot == std::string::npos ? "/" + name : name.substr(dot);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

QIcon FileFallback()
{
    static const QIcon icon = QFileIconProvider().icon(QFileIconProvider::File);
    return icon;
}

QIcon MimeIcon(const QMimeType& mime)
{
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    return icon.isNull() ? FileFallback() : icon;
}

}  // namespace

QImage FadedImage(const QImage& source, int percent)
{
    const int p = std::clamp(percent, 0, 100);
    QImage out = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if (IsWhite(line[x]))
                continue;
            // At 50 percent pure red (255, 0, 0) becomes (254, 127, 127), because each product is
            // cut to a whole number on its own.
            auto fade = [p](int channel) { return (100 - p) * channel / 100 + p * 255 / 100; };
            line[x] = qRgb(fade(qRed(line[x])), fade(qGreen(line[x])), fade(qBlue(line[x])));
        }
    }
    return out;
}

QImage MarkedImage(const QImage& picture, const QImage& marker)
{
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    QImage mark = marker.convertToFormat(QImage::Format_RGB32);
    const int width = std::min(out.width(), mark.width());
    const int height = std::min(out.height(), mark.height());
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const auto* from = reinterpret_cast<const QRgb*>(mark.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if (!IsWhite(from[x]))
                line[x] = from[x] | 0xFF000000u;
    }
    return out;
}

QImage SystemMarkerImage()
{
    QImage mark(kSide, kSide, QImage::Format_RGB32);
    mark.fill(kWhite);
    QPainter painter(&mark);
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.setBrush(QColor(0xE0, 0xB0, 0x20));
    painter.drawRect(1, 10, 6, 5);  // the lock's body
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so this is a half circle from three o'clock
    // over the top.
    painter.drawArc(2, 6, 4, 7, 0, 180 * 16);  // its shackle
    return mark;
}

QImage WhiteBacked(const QIcon& icon)
{
    QImage out(kSide, kSide, QImage::Format_RGB32);
    out.fill(kWhite);
    QPainter painter(&out);
    icon.paint(&painter, QRect(0, 0, kSide, kSide));
    return out;
}

QIcon FromWhiteBacked(const QImage& image)
{
    // RGB32 has no usable alpha, so the picture needs ARGB32 before a pixel can be set to 0, fully
    // transparent.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (IsWhite(line[x]))
                line[x] = 0;
    }
    return QIcon(QPixmap::fromImage(out));
}

OrvelPaneIcons::OrvelPaneIcons()
{
    QFileIconProvider provider;
    QImage closed = WhiteBacked(provider.icon(QFileIconProvider::Folder));
    QImage open = closed;
    {
        // The open folder: the closed one with a lighter front, so the two
        // tell apart in every icon theme.
        QPainter painter(&open);
        painter.fillRect(QRect(3, 9, 12, 5), QColor(0xF8, 0xE0, 0x90));
    }
    const QImage marker = SystemMarkerImage();
    // The order must match the Fixed indexes. The marker goes on after the open folder's front is
    // painted, since the two overlap and the lock has to stay on top.
    const QImage base[] = {closed, open, MarkedImage(closed, marker), MarkedImage(open, marker)};
    for (const QImage& image : base)
        AddImage(image);
    // These land at 4 to 7, kFadedOffset behind their originals, which leaves 8 for the drive.
    for (const QImage& image : base)
        AddImage(FadedImage(image, 50));
    Add(provider.icon(QFileIconProvider::Drive));
}

QIcon OrvelPaneIcons::Icon(int index) const
{
    if (index < 0 || index >= Count())
        return QIcon();
    return icons_[static_cast<size_t>(index)];
}

int OrvelPaneIcons::Add(const QIcon& icon)
{
    icons_.push_back(icon);
    return Count() - 1;
}

int OrvelPaneIcons::AddImage(const QImage& image) { return Add(FromWhiteBacked(image)); }

OrvelPaneIcons::Variant OrvelPaneIcons::VariantFor(bool system, bool hidden)
{
    if (system)
        return hidden ? Variant::SystemFaded : Variant::System;
    return hidden ? Variant::Faded : Variant::Plain;
}

int OrvelPaneIcons::FolderIcon(bool system, bool hidden, bool open)
{
    // A hidden system folder shown open gives 2 + 1 + 4 = 7, the faded system open folder.
    return (system ? kSystemFolder : kClosedFolder) + (open ? 1 : 0) + (hidden ? kFadedOffset : 0);
}

OrvelPaneIcons::TypeEntry& OrvelPaneIcons::TypeOf(const QString& mimeName, QIcon* plain)
{
    const std::string key = mimeName.toStdString();
    auto found = types_.find(key);
    if (found == types_.end()) {
        QMimeType mime = QMimeDatabase().mimeTypeForName(mimeName);
        TypeEntry entry;
        entry.TypeName = mime.comment().toStdString();
        plainIcons_[key] = MimeIcon(mime);
        found = types_.emplace(key, entry).first;
    }
    *plain = plainIcons_[key];
    // The returned reference outlives later insertions, because unordered_map does not move its
    // elements when it rehashes.
    return found->second;
}

int OrvelPaneIcons::VariantOf(TypeEntry& entry, const QIcon& plain, Variant variant)
{
    if (plain.isNull())
        return -1;
    // slot refers into the entry, so the index set below is remembered and the next request
    // returns at the test.
    int& slot = entry.Slots[static_cast<int>(variant)];
    if (slot != -2)
        return slot;
    // Marking comes before fading so that the lock fades with the picture, as for the folders.
    QImage image = WhiteBacked(plain);
    if (variant == Variant::System || variant == Variant::SystemFaded)
        image = MarkedImage(image, SystemMarkerImage());
    if (variant == Variant::Faded || variant == Variant::SystemFaded)
        image = FadedImage(image, 50);
    // The plain variant keeps the theme's icon itself with its own sizes; the others exist only at
    // 16 x 16.
    slot = variant == Variant::Plain ? Add(plain) : AddImage(image);
    return slot;
}

int OrvelPaneIcons::ForName(const std::string& name, Variant variant, std::string* typeName)
{
    const std::string key = NameKey(name);
    auto found = mimeByKey_.find(key);
    if (found == mimeByKey_.end()) {
        // MatchExtension goes by the name alone, so the file need not exist on disk.
        QMimeType mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
        found = mimeByKey_.emplace(key, mime.name()).first;
    }
    QIcon plain;
    TypeEntry& entry = TypeOf(found->second, &plain);
    *typeName = entry.TypeName;
    return VariantOf(entry, plain, variant);
}

int OrvelPaneIcons::ForPath(const std::string& path, Variant variant, std::string* typeName)
{
    // The default match mode may also read the file's content, so the answer belongs to this path
    // and is not stored in mimeByKey_.
    QMimeType mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    QIcon plain;
    TypeEntry& entry = TypeOf(mime.name(), &plain);
    *typeName = entry.TypeName;
    return VariantOf(entry, plain, variant);
}
