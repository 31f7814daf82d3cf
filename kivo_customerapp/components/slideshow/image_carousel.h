#pragma once

#include "kivo_customerapp/components/slideshow/carousel_pictures.h"
#include "kivo_customerapp/components/slideshow/carousel_scroll.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <optional>

class ImageCache;

// An endless horizontal slideshow of network pictures, one page per view.
//
// The position is a page counter in pages: page 0 shows the first picture,
// page k shows images()[k mod n] (the non-negative remainder), in both
// directions without end. At rest the position is a whole page. Every advance
// interval the show slides one page to the right's neighbour (the pictures
// move right to left). A press of any mouse button or a finger stops the
// timer at once; the left button and a finger also drag, and their release
// snaps to a whole page. The release or cancel of the last press starts a
// fresh interval. The interval keeps running while hidden, so a carousel that
// is handed to a new parent keeps its rhythm.
//
// Each picture is centred and scaled down to fit its page, never enlarged
// (one picture pixel to one logical pixel). Nothing else is drawn: an empty
// page shows what lies behind the carousel (painted by the carousel itself
// when that is the solid page colour it inherits, so that a slide can move
// the pixels already on screen and paint only the strip coming into view).
// Where the pictures land in a frame, and when a frame may move the pixels on
// screen, is worked out in carousel_scroll.h. Pictures come from the shared
// ImageCache; the carousel keeps those of the pages in view and of the next
// page (CarouselPictures), which it asks for while the current one stands, so
// that each picture is ready when its slide begins.
class ImageCarousel : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultAdvanceInterval{4000};
    static constexpr std::chrono::milliseconds defaultSlideDuration{800};

    // Without a cache the pages stay empty.
    explicit ImageCarousel(ImageCache *cache, QWidget *parent = nullptr);
    ~ImageCarousel() override;

    // A new list keeps the page numbers: the current page shows its picture
    // of the new list.
    void setImages(const QStringList &images);
    const QStringList &images() const { return m_images; }

    // The address page `page` shows; empty while the list is.
    QString imageAt(qint64 page) const;

    qreal position() const { return m_position; }
    // Jumps to `position` at once, ending a running slide.
    void setPosition(qreal position);
    // The page now showing: the position rounded to the nearest whole page.
    qint64 currentPage() const;

    bool isAdvancing() const { return m_advanceTimer.isActive(); }
    bool isSliding() const { return m_slide.state() == QAbstractAnimation::Running; }
    // Whether page `page`'s picture is ready to paint at the present size.
    bool isPictureReady(qint64 page) const;

    // Whether a mouse button or a finger is down on the show.
    bool isPressed() const { return m_buttons != Qt::NoButton || m_touching; }

    // Time seams; the display uses the defaults.
    void setAdvanceInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds advanceInterval() const { return m_advanceTimer.intervalAsDuration(); }
    void setSlideDuration(std::chrono::milliseconds duration);

    QSize sizeHint() const override;

Q_SIGNALS:
    void positionChanged(qreal position);
    // A slide or a drag has come to rest on `page`.
    void settled(qint64 page);

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _advance();
    void _slideTo(qreal target, std::chrono::milliseconds duration);
    void _moveTo(qreal position);
    QList<PlacedPicture> _placements(qreal position) const;
    bool _onWholeDevicePixels() const;
    void _updateBackdrop();
    // A finger or the left button drags the show.
    enum class Dragger { none, mouse, touch };

    void _setHeld(Qt::MouseButtons buttons, bool touching);
    void _startDrag(Dragger by, qreal x, quint64 timestamp);
    void _drag(Dragger by, qreal x, quint64 timestamp);
    void _endDrag(Dragger by, bool cancelled);
    void _updatePages();
    void _onPictureKept(const QString &url);
    QList<qint64> _keptPages() const;
    QSize _pageBounds() const;

    QStringList m_images;
    qreal m_position = 0.0;

    QTimer m_advanceTimer;
    QVariantAnimation m_slide;
    std::chrono::milliseconds m_slideDuration = defaultSlideDuration;
    bool m_started = false;

    Qt::MouseButtons m_buttons; // held on the show
    bool m_touching = false;
    Dragger m_dragBy = Dragger::none;
    qreal m_pressX = 0.0;
    qreal m_pressPosition = 0.0;
    qreal m_lastX = 0.0;
    quint64 m_lastTimestamp = 0;
    qreal m_velocity = 0.0; // pages per millisecond, positive towards later pages

    CarouselPictures m_pictures;
    // The page colour the show paints under its pictures, when it paints its own background.
    std::optional<QColor> m_backdrop;
};
