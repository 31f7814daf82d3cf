/*
 * Paints a fixed set of posters from a table of captions and hues, layering a gradient, soft
 * glows, a caption band and a page number. Nothing is kept between calls, and the glows are seeded
 * from the index. Indexes count from 0, and at() throws std::out_of_range for one outside the
 * table, negative ones included.
 */
#include "tools/pos_simulator/demo_pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <array>

using namespace Qt::StringLiterals;

namespace {

struct Poster
{
    const char16_t *caption;
    int hue; // 0..359, the poster's main colour
};

// Keep the size equal to the number of entries: a larger one still compiles, but adds posters with
// a null caption that count() includes.
constexpr std::array<Poster, 10> posters{{
    {u"Fresh bread", 32},
    {u"Stone-baked pizza", 8},
    {u"Espresso bar", 24},
    {u"Garden salads", 110},
    {u"Homemade pasta", 45},
    {u"Sweet treats", 330},
    {u"Cold drinks", 195},
    {u"Family boxes", 270},
    {u"Lunch menu", 160},
    {u"Open every day", 220},
}};

} // namespace

namespace DemoPictures {

int count()
{
    return int(posters.size());
}

QString caption(int index)
{
    return QString::fromUtf16(posters.at(std::size_t(index)).caption);
}

QImage paint(int index, QSize size)
{
    const Poster &poster = posters.at(std::size_t(index));
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();

    QLinearGradient background(0, 0, w, h);
    background.setColorAt(0, QColor::fromHsl(poster.hue, 160, 70));
    // The remainder keeps the hue in 0..359: 330 + 40 becomes 10.
    background.setColorAt(1, QColor::fromHsl((poster.hue + 40) % 360, 200, 150));
    painter.fillRect(image.rect(), background);

    // The same picture every time for the same index, so screenshots compare.
    QRandomGenerator random(quint32(index) + 1);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        // From 5% to just under 30% of the height, so 54 to 324 pixels at 1080. An extra draw from
        // random in this loop would move every later glow.
        const qreal radius = h * (0.05 + random.bounded(0.25));
        const QPointF centre(random.bounded(w), random.bounded(h));
        QRadialGradient glow(centre, radius);
        glow.setColorAt(0, QColor::fromHsl((poster.hue + 20 * i) % 360, 220, 200, 150));
        // The same colour with zero alpha, so the glow fades out with no visible rim.
        glow.setColorAt(1, QColor::fromHsl((poster.hue + 20 * i) % 360, 220, 200, 0));
        painter.setBrush(glow);
        painter.drawEllipse(centre, radius, radius);
    }

    // A band for the caption, then the caption itself.
    const QRectF band(0, h * 0.68, w, h * 0.2);
    painter.fillRect(band, QColor(0, 0, 0, 110));
    QFont font(u"Inter"_s);
    // Sizes are shares of the height, so the layout scales with the image; 1080 gives 108 pixels.
    font.setPixelSize(int(h * 0.1));
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter, caption(index));

    QFont small(u"Inter"_s);
    small.setPixelSize(int(h * 0.03));
    painter.setFont(small);
    painter.setPen(QColor(255, 255, 255, 200));
    painter.drawText(QRectF(0, h * 0.9, w - h * 0.04, h * 0.08), Qt::AlignRight | Qt::AlignVCenter,
                     u"%1 / %2"_s.arg(index + 1).arg(count()));
    return image;
}

} // namespace DemoPictures
