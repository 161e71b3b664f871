/*
 * Paints the track panels' icons with QPainter and puts them into the main window's picture list.
 * AddTrackPanelPictures walks the index list and, for each place still empty, asks
 * DrawTrackPanelPicture for an image; that sets up a painter scaled to a 16-unit grid and lets
 * Draw choose the routine. Each routine sets its own pen and brush, so none depends on what
 * another left behind. A new picture needs both a case in Draw and an entry in
 * TrackPanelPictureIndexes: without the case its image is null, without the entry it never reaches
 * the list.
 */
#include "avdiscs/forms/track_panel_pictures.h"

#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include "gui/common/normal_image_list.h"

namespace {

// Every picture is drawn on a 16 x 16 grid and scaled to the size asked.
const QColor kNoteBlue(0x12, 0x2A, 0x5E);  // dark enough to stand out on a selected row
const QColor kArrowBlue(0x23, 0x6E, 0xD8);

void DrawFilmStrip(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x2E, 0x2E));
    p.drawRoundedRect(QRectF(1, 1.5, 14, 13), 1.5, 1.5);
    p.setBrush(Qt::white);
    // Five holes per row, 2.5 apart: the first starts at 2.25 and the last ends at 13.75, which
    // leaves 1.25 to either end of the strip (1 to 15).
    for (int x = 0; x < 5; ++x) {
        p.drawRect(QRectF(2.25 + x * 2.5, 2.5, 1.5, 1.5));
        p.drawRect(QRectF(2.25 + x * 2.5, 12, 1.5, 1.5));
    }
    QLinearGradient sky(0, 5, 0, 11);
    sky.setColorAt(0, QColor(0x8C, 0xC8, 0xFF));
    sky.setColorAt(1, QColor(0x2D, 0x7D, 0xD2));
    p.setBrush(sky);
    p.drawRect(QRectF(2.5, 5, 5, 6));
    p.drawRect(QRectF(8.5, 5, 5, 6));
}

void DrawDisc(QPainter& p, const QPointF& centre, double radius)
{
    // The focal point sits up and left of the centre, which puts the highlight there. Its offset
    // is about 2.8 units, so it stays inside the radius of 6.2 that DrawBurn passes.
    QRadialGradient shine(centre, radius, centre + QPointF(-2, -2));
    shine.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    shine.setColorAt(0.6, QColor(0xC8, 0xD2, 0xDC));
    shine.setColorAt(1, QColor(0x96, 0xA5, 0xB4));
    p.setPen(QPen(QColor(0x5A, 0x64, 0x6E), 0.8));
    p.setBrush(shine);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(QColor(0xE6, 0xEB, 0xF0));
    p.drawEllipse(centre, radius * 0.3, radius * 0.3);
}

void DrawBurn(QPainter& p)
{
    // The disc goes first because the flame overlaps its lower right edge.
    DrawDisc(p, QPointF(7, 7), 6.2);
    QPainterPath flame;
    // The path starts and ends at (12, 15.5), so the outline closes without a closing call.
    flame.moveTo(12, 15.5);
    flame.cubicTo(8.5, 15.5, 8.5, 11.5, 10.5, 9.5);
    flame.cubicTo(10.5, 11, 11.5, 11.5, 11.5, 11.5);
    flame.cubicTo(11.5, 9.5, 12.5, 8, 14, 7);
    flame.cubicTo(13.5, 9.5, 15.8, 11, 15.5, 13);
    flame.cubicTo(15.3, 14.6, 14, 15.5, 12, 15.5);
    QLinearGradient fire(12, 7, 12, 15.5);
    fire.setColorAt(0, QColor(0xFF, 0xD0, 0x20));
    fire.setColorAt(1, QColor(0xE0, 0x30, 0x10));
    p.setPen(QPen(QColor(0xA0, 0x20, 0x00), 0.6));
    p.setBrush(fire);
    p.drawPath(flame);
}

// Two beamed eighth notes inside the box (x, y, w, h) of the 16 grid.
void DrawNotes(QPainter& p, const QRectF& box, const QColor& colour)
{
    // Maps the 16 grid onto the box. For the 12 x 13 box of the add picture, x shrinks by 0.75 and
    // y by 0.8125, so at(14.2, 0.5) lands near (10.65, 0.41).
    const double sx = box.width() / 16, sy = box.height() / 16;
    auto at = [&](double x, double y) { return QPointF(box.left() + x * sx, box.top() + y * sy); };
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPolygonF beam({at(5.2, 2), at(14.2, 0.5), at(14.2, 3.5), at(5.2, 5)});
    p.drawPolygon(beam);
    // Both stems start inside the slanted beam, so no gap shows where they meet.
    p.drawRect(QRectF(at(5.2, 3), at(6.7, 13)));
    p.drawRect(QRectF(at(12.7, 1.5), at(14.2, 11.5)));
    for (const QPointF& head : {at(3.7, 13.2), at(11.2, 11.7)}) {
        p.save();
        // Moving the origin to the head makes the tilt turn about its own centre; the restore
        // keeps the tilt from the next head and from later drawing.
        p.translate(head);
        p.rotate(-20);
        p.drawEllipse(QPointF(0, 0), 3.0 * sx, 2.1 * sy);
        p.restore();
    }
}

void DrawPlus(QPainter& p, const QPointF& centre)
{
    p.setPen(QPen(QColor(0x14, 0x6E, 0x14), 0.8));
    p.setBrush(QColor(0x3C, 0xB4, 0x3C));
    // Half the width and half the length of the arms. Centred on 11.8, the plus reaches 15.3, or
    // 15.7 with its outline, just inside the grid.
    const double a = 1.2, b = 3.5;
    QPolygonF plus({centre + QPointF(-a, -b), centre + QPointF(a, -b), centre + QPointF(a, -a),
                    centre + QPointF(b, -a), centre + QPointF(b, a), centre + QPointF(a, a),
                    centre + QPointF(a, b), centre + QPointF(-a, b), centre + QPointF(-a, a),
                    centre + QPointF(-b, a), centre + QPointF(-b, -a), centre + QPointF(-a, -a)});
    p.drawPolygon(plus);
}

// An arrow pointing down; the caller flips the grid for up.
void DrawArrowDown(QPainter& p)
{
    QPolygonF arrow({QPointF(5.5, 1.5), QPointF(10.5, 1.5), QPointF(10.5, 7.5), QPointF(14.5, 7.5), QPointF(8, 14.5),
                     QPointF(1.5, 7.5), QPointF(5.5, 7.5)});
    QLinearGradient shade(2, 0, 14, 0);
    shade.setColorAt(0, kArrowBlue.lighter(140));
    shade.setColorAt(1, kArrowBlue);
    p.setPen(QPen(kArrowBlue.darker(160), 0.8));
    p.setBrush(shade);
    p.drawPolygon(arrow);
}

void DrawPlay(QPainter& p)
{
    QLinearGradient shade(0, 2, 0, 14);
    shade.setColorAt(0, QColor(0x6E, 0xDC, 0x5A));
    shade.setColorAt(1, QColor(0x1E, 0x96, 0x1E));
    p.setPen(QPen(QColor(0x0F, 0x5A, 0x0F), 0.8));
    p.setBrush(shade);
    p.drawPolygon(QPolygonF({QPointF(3.5, 1.5), QPointF(14, 8), QPointF(3.5, 14.5)}));
}

void DrawStop(QPainter& p)
{
    QLinearGradient shade(0, 3, 0, 13);
    shade.setColorAt(0, QColor(0xF0, 0x6E, 0x5A));
    shade.setColorAt(1, QColor(0xBE, 0x1E, 0x14));
    p.setPen(QPen(QColor(0x78, 0x0F, 0x0A), 0.8));
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 1.5, 1.5);
}

bool Draw(QPainter& p, int index)
{
    switch (index) {
    case kVideoTrackPicture: DrawFilmStrip(p); return true;
    case kBurnPicture: DrawBurn(p); return true;
    case kAddAudioPicture:
        DrawNotes(p, QRectF(0, 0, 12, 13), kNoteBlue);
        DrawPlus(p, QPointF(11.8, 11.8));
        return true;
    case kAudioTrackPicture: DrawNotes(p, QRectF(0, 0.5, 16, 15), kNoteBlue); return true;
    case kMoveDownPicture: DrawArrowDown(p); return true;
    case kMoveUpPicture:
        // Maps y to 16 - y, so the arrow's tip moves from 14.5 to 1.5. The move must come before
        // the flip; the other way round the arrow would land outside the image.
        p.translate(0, 16);
        p.scale(1, -1);
        DrawArrowDown(p);
        return true;
    case kPlayPicture: DrawPlay(p); return true;
    case kStopPicture: DrawStop(p); return true;
    default: return false;
    }
}

}  // namespace

const std::vector<int>& TrackPanelPictureIndexes()
{
    static const std::vector<int> indexes = {kVideoTrackPicture, kBurnPicture,     kAddAudioPicture,
                                             kAudioTrackPicture, kMoveDownPicture, kMoveUpPicture,
                                             kPlayPicture,       kStopPicture};
    return indexes;
}

QImage DrawTrackPanelPicture(int index, int size)
{
    if (size <= 0)
        return QImage();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dividing by 16.0 keeps fractions: size 20 scales by 1.25, where whole numbers would give 1.
    painter.scale(size / 16.0, size / 16.0);
    const bool drawn = Draw(painter, index);
    // Painting must end before the image is copied out by the return.
    painter.end();
    return drawn ? image : QImage();
}

void AddTrackPanelPictures(OrvelNormalImageList& list)
{
    for (int index : TrackPanelPictureIndexes()) {
        if (list.Has(index))
            continue;
        QIcon icon;
        // With both sizes in the icon, Qt can pick the closer one. QPixmap needs the application
        // object, so call this only once that exists.
        for (int size : {16, 32})
            icon.addPixmap(QPixmap::fromImage(DrawTrackPanelPicture(index, size)));
        list.Put(index, icon);
    }
}
