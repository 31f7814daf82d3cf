/*
 * Converts the stored picture addresses to Qt strings and gives them to a carousel. The shorter
 * build passes null to the longer one, so both kinds of call share one path, which either creates
 * a carousel or takes over the running one.
 */
#include "kivo_customerapp/components/image_slider_widget.h"

#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/slideshow/image_carousel.h"

#include <QStringList>

namespace {

QStringList addresses(const std::vector<std::string> &images)
{
    QStringList list;
    list.reserve(qsizetype(images.size()));
    for (const std::string &image : images)
        list.append(QString::fromStdString(image));
    return list;
}

} // namespace

QWidget *ImageSliderWidget::build(const BuildContext &context, QWidget *parent) const
{
    return build(context, parent, nullptr);
}

ImageCarousel *ImageSliderWidget::build(const BuildContext &context, QWidget *parent, ImageCarousel *running) const
{
    if (!running) {
        auto *carousel = new ImageCarousel(context.imageCache, parent);
        carousel->setImages(addresses(images));
        return carousel;
    }
    // Under an unchanged parent this is skipped, so the carousel is neither hidden nor shown
    // again.
    if (running->parentWidget() != parent) {
        running->setParent(parent);
        running->show(); // setParent() hides it
    }
    running->setImages(addresses(images));
    return running;
}
