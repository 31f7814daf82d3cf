#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

class ImageCache;

// The carousel's pictures kept ready: those of the pages it names (in view,
// and the next one), decoded for the page size at hand. It asks the shared
// ImageCache for a page's picture when the page comes to be kept, holds what
// arrives, lets go of what is no longer kept and cancels what need not come.
// Until a picture of the new size arrives, a page keeps the one it has.
class CarouselPictures : public QObject
{
    Q_OBJECT

public:
    struct Page
    {
        qint64 number = 0;
        QString url;
    };

    // Without a cache nothing is ever kept.
    explicit CarouselPictures(ImageCache *cache, QObject *parent = nullptr);
    ~CarouselPictures() override;

    bool hasCache() const { return !m_cache.isNull(); }

    // Keeps the pictures of `pages` at `bounds` device pixels and `ratio`.
    // A page that was not kept before asks for its picture; this is also when
    // a failed picture is tried again, once a turn. A new size asks for all.
    void keep(const QList<Page> &pages, QSize bounds, qreal ratio);
    // Lets go of every picture and cancels those asked for.
    void clear();
    // The pages may show other pictures now: each counts as newly kept.
    void forgetPages() { m_pages.clear(); }

    // The picture kept for `url`, perhaps of an older size; null if none.
    QImage picture(const QString &url) const;
    // Whether the picture of `url` is kept at the present size.
    bool isReady(const QString &url) const;

Q_SIGNALS:
    // The picture of `url` is now kept at the present size.
    void pictureKept(const QString &url);

private:
    struct Shown
    {
        QImage image;
        QSize bounds;
        qreal devicePixelRatio = 1.0;
    };

    void _want(const QString &url);
    void _keep(const QString &url, const QImage &image);
    void _cancelAsked();
    void _onImageReady(const QString &url);
    void _onImageFailed(const QString &url);

    QPointer<ImageCache> m_cache;
    // The pages kept when last told, the size their pictures are wanted at,
    // the pictures they show, and those asked for.
    QList<qint64> m_pages;
    QSize m_bounds;
    qreal m_devicePixelRatio = 1.0;
    QHash<QString, Shown> m_shown;
    QHash<QString, Shown> m_asked; // without image
};
