#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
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
// the pixels already on screen and paint only the strip coming into view). Pictures come from the shared
// ImageCache; the carousel keeps those of the pages in view and of the next
// page, which it asks for while the current one stands, so that each picture
// is ready when its slide begins.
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
    struct Shown
    {
        QImage image;
        QSize bounds;
        qreal devicePixelRatio = 1.0;
    };
    // Where a page's picture lands in a frame.
    struct Placed
    {
        qint64 page = 0;
        const QImage *image = nullptr; // valid until the pictures kept change
        qint64 imageKey = 0;
        QRectF target; // logical, already on whole device pixels
        bool scaled = false; // drawn smoothly scaled: decoded for an older, larger page
        bool pixelForPixel = false; // one picture pixel to one device pixel, at whole device pixels
        QRect devicePixels; // the target in device pixels, when pixelForPixel
    };

    void _advance();
    void _slideTo(qreal target, std::chrono::milliseconds duration);
    void _moveTo(qreal position);
    QList<Placed> _placements(qreal position) const;
    // Whether frame `to` is frame `from` moved sideways by a whole number of
    // logical pixels that is also a whole number of device pixels; that number.
    std::optional<int> _scrollDistance(const QList<Placed> &from, const QList<Placed> &to) const;
    bool _onWholeDevicePixels() const;
    void _updateBackdrop();
    // A finger or the left button drags the show.
    enum class Dragger { none, mouse, touch };

    void _setHeld(Qt::MouseButtons buttons, bool touching);
    void _startDrag(Dragger by, qreal x, quint64 timestamp);
    void _drag(Dragger by, qreal x, quint64 timestamp);
    void _endDrag(Dragger by, bool cancelled);
    void _updatePages();
    void _want(const QString &url);
    void _keep(const QString &url, const QImage &image);
    void _onImageReady(const QString &url);
    void _onImageFailed(const QString &url);
    QList<qint64> _visiblePages(qreal position) const;
    QList<qint64> _keptPages() const;
    QSize _pageBounds() const;

    QPointer<ImageCache> m_cache;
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

    // The pages whose pictures are kept ready (those in view and the next)
    // when last looked, the pictures they show, and those asked for.
    QList<qint64> m_keptPages;
    QSize m_bounds;
    qreal m_devicePixelRatio = 1.0;
    QHash<QString, Shown> m_shown;
    QHash<QString, Shown> m_asked; // without image
    // The page colour the show paints under its pictures, when it paints its own background.
    std::optional<QColor> m_backdrop;
};
