// The pictures of the image panes: the folder pictures with their system and
// faded variants, and the file pictures and type names taken from the
// desktop's MIME database by the file's name.  Pictures are made once per
// type and kept, so a folder of 100,000 files costs a few look-ups and no
// more pictures than it has types.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

// A copy of source in which every pixel that is not pure white moves
// percent (capped at 100) of the way towards white:
// (100 - p) * channel / 100 + p * 255 / 100.  Pure white stays: it is the
// transparent colour of the pictures.
QImage FadedImage(const QImage& source, int percent);

// A copy of picture with every pixel of marker that is not pure white copied
// over it, over the smaller width and height of the two.
QImage MarkedImage(const QImage& picture, const QImage& marker);

// The system marker: a small lock drawn into the lower left corner of a
// 16 x 16 white picture.
QImage SystemMarkerImage();

class OrvelPaneIcons {
public:
    // Fixed places of the list: 0 closed folder, 1 open folder, 2 and 3 the
    // two system folders, 4 to 7 faded copies of 0 to 3, 8 the drive (the
    // root of the tree).
    enum Fixed { kClosedFolder = 0, kOpenFolder = 1, kSystemFolder = 2, kSystemOpenFolder = 3, kFadedOffset = 4,
                 kDrive = 8 };
    enum class Variant { Plain = 0, System = 1, Faded = 2, SystemFaded = 3 };
    static Variant VariantFor(bool system, bool hidden);

    OrvelPaneIcons();

    // The picture at index (a null icon for -1 or an index not in the list).
    QIcon Icon(int index) const;
    int Count() const { return static_cast<int>(icons_.size()); }

    // The picture and type name of a file known only by its name in the
    // image; nothing is created on disk.  -1 when there is no picture.
    int ForName(const std::string& name, Variant variant, std::string* typeName);
    // The same for a disk file added to the image, asked about directly.
    int ForPath(const std::string& path, Variant variant, std::string* typeName);

    // The folder pair (normal, open) of a folder by its system flag and
    // hidden attribute.
    static int FolderIcon(bool system, bool hidden, bool open);

private:
    struct TypeEntry {
        std::string TypeName;
        int Slots[4] = {-2, -2, -2, -2};  // by Variant; -2 not made yet
    };
    int Add(const QIcon& icon);
    int AddImage(const QImage& image);
    int VariantOf(TypeEntry& entry, const QIcon& plain, Variant variant);
    TypeEntry& TypeOf(const QString& mimeName, QIcon* plain);

    std::vector<QIcon> icons_;
    std::unordered_map<std::string, QString> mimeByKey_;  // name key → MIME type name
    std::unordered_map<std::string, TypeEntry> types_;   // MIME type name → pictures
    std::unordered_map<std::string, QIcon> plainIcons_;  // MIME type name → its picture
};

// A picture as 16 x 16 pixels over white: the form in which the variants are
// made.
QImage WhiteBacked(const QIcon& icon);
// White pixels made transparent again, for showing.
QIcon FromWhiteBacked(const QImage& image);
