#include "kivo_customerapp/components/slideshow/carousel_pictures.h"

#include "kivo_customerapp/components/slideshow/image_cache.h"

#include <QStringList>

CarouselPictures::CarouselPictures(ImageCache *cache, QObject *parent)
    : QObject(parent)
    , m_cache(cache)
{
    if (m_cache) {
        connect(m_cache, &ImageCache::imageReady, this, &CarouselPictures::_onImageReady);
        connect(m_cache, &ImageCache::imageFailed, this, &CarouselPictures::_onImageFailed);
    }
}

CarouselPictures::~CarouselPictures()
{
    // Pictures still waiting for their turn at the server need not come.
    if (m_cache)
        _cancelAsked();
}

void CarouselPictures::keep(const QList<Page> &pages, QSize bounds, qreal ratio)
{
    if (!m_cache)
        return;
    const bool resized = bounds != m_bounds || ratio != m_devicePixelRatio;
    const QList<qint64> before = m_pages;
    m_pages.clear();
    QStringList urls;
    for (const Page &page : pages) {
        m_pages.append(page.number);
        urls.append(page.url);
    }
    m_bounds = bounds;
    m_devicePixelRatio = ratio;

    // Pictures that are no longer kept are the cache's business again; those
    // still on their way need not come.
    for (auto it = m_asked.begin(); it != m_asked.end();) {
        if (urls.contains(it.key()) && !resized) {
            ++it;
            continue;
        }
        m_cache->cancel(it.key(), it->bounds, it->devicePixelRatio);
        it = m_asked.erase(it);
    }
    m_shown.removeIf([&](const auto &entry) { return !urls.contains(entry.key()); });
    for (const Page &page : pages) {
        if (resized || !before.contains(page.number))
            _want(page.url);
    }
}

void CarouselPictures::clear()
{
    if (!m_cache)
        return;
    _cancelAsked();
    m_asked.clear();
    m_shown.clear();
}

QImage CarouselPictures::picture(const QString &url) const
{
    return m_shown.value(url).image;
}

bool CarouselPictures::isReady(const QString &url) const
{
    const auto shown = m_shown.constFind(url);
    return shown != m_shown.cend() && shown->bounds == m_bounds && shown->devicePixelRatio == m_devicePixelRatio;
}

void CarouselPictures::_want(const QString &url)
{
    if (isReady(url))
        return;
    const QImage image = m_cache->cachedImage(url, m_bounds, m_devicePixelRatio);
    if (image.isNull()) {
        // Until it arrives the page shows what it has (a picture of the old size) or nothing.
        if (!m_asked.contains(url)) {
            m_asked.insert(url, {{}, m_bounds, m_devicePixelRatio});
            m_cache->load(url, m_bounds, m_devicePixelRatio);
        }
        return;
    }
    _keep(url, image);
}

void CarouselPictures::_keep(const QString &url, const QImage &image)
{
    m_shown.insert(url, {image, m_bounds, m_devicePixelRatio});
    Q_EMIT pictureKept(url);
}

void CarouselPictures::_cancelAsked()
{
    for (auto it = m_asked.cbegin(); it != m_asked.cend(); ++it)
        m_cache->cancel(it.key(), it->bounds, it->devicePixelRatio);
}

void CarouselPictures::_onImageReady(const QString &url)
{
    if (!m_asked.contains(url))
        return;
    const QImage image = m_cache->cachedImage(url, m_bounds, m_devicePixelRatio);
    if (image.isNull())
        return; // the picture at another size
    m_asked.remove(url);
    _keep(url, image);
}

void CarouselPictures::_onImageFailed(const QString &url)
{
    // Asked again when its page next comes to be kept.
    m_asked.remove(url);
}
