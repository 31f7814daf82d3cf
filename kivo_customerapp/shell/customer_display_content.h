#pragma once

#include "kivo_customerapp/components/slideshow/image_carousel.h"
#include "kivo_customerapp/shell/screen_selection.h"

#include <QPointer>

#include <memory>

class HalvesWidget;
class QWidget;
struct BuildContext;
struct DisplaySnapshot;
namespace rivezivav_common { struct UpdateBasketPayload; }

// The content of the display's only screen: decides from the link's state
// what fills the window (selectScreen) and builds it. It keeps the running
// slideshow across builds for as long as the slideshow stays at the same
// place; when it moves or leaves, the next one starts afresh. From one basket
// screen to the next it keeps the halves: the basket panel takes the new
// payload, and a QR panel stays while its title and address do.
class CustomerDisplayContent
{
public:
    QWidget *build(const BuildContext &context, const DisplaySnapshot &snapshot, QWidget *parent);

    ScreenSelection selection() const { return m_selection; }
    // The running slideshow, if the screen shows one.
    ImageCarousel *carousel() const { return m_carousel; }

private:
    QWidget *_buildScreen(const BuildContext &context,
                          const std::shared_ptr<const rivezivav_common::UpdateBasketPayload> &payload, QWidget *parent);
    QWidget *_basketScreen(const BuildContext &context,
                           const std::shared_ptr<const rivezivav_common::UpdateBasketPayload> &payload, QWidget *parent);
    QWidget *_rightPanel(const BuildContext &context, const rivezivav_common::UpdateBasketPayload &payload, QWidget *current,
                         QWidget *halves);
    QWidget *_slideshow(const BuildContext &context, const rivezivav_common::UpdateBasketPayload *payload, QWidget *parent);

    ScreenSelection m_selection;
    QPointer<HalvesWidget> m_halves; // the basket screen on show, if any
    QPointer<ImageCarousel> m_carousel;
    SlideshowPlace m_carouselPlace = SlideshowPlace::none;
};
