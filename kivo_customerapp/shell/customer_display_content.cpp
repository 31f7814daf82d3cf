#include "kivo_customerapp/shell/customer_display_content.h"

#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/basket/basket_panel.h"
#include "kivo_customerapp/components/error_widget.h"
#include "kivo_customerapp/components/get_receipt_widget.h"
#include "kivo_customerapp/components/image_slider_widget.h"
#include "kivo_customerapp/components/payment_widget.h"
#include "kivo_customerapp/components/progress_indicator.h"
#include "kivo_customerapp/components/qr/qr_code_panel.h"
#include "kivo_customerapp/shell/display_snapshot.h"
#include "kivo_customerapp/shell/halves_widget.h"

#include <QGridLayout>

#include <functional>

using namespace rivezivav_common;

namespace {

// A widget filling its parent with `child` centred in it.
QWidget *centred(QWidget *parent, const std::function<QWidget *(QWidget *)> &makeChild)
{
    auto *area = new QWidget(parent);
    auto *layout = new QGridLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeChild(area), 0, 0, Qt::AlignCenter);
    return area;
}

bool isBasketScreen(Screen screen)
{
    return screen == Screen::basketAndPayment || screen == Screen::basketAndReceipt
        || screen == Screen::basketAndSlideshow;
}

} // namespace

QWidget *CustomerDisplayContent::build(const BuildContext &context, const DisplaySnapshot &snapshot, QWidget *parent)
{
    m_selection = selectScreen(snapshot.connected, snapshot.message.get(), snapshot.state);

    // A show that moves to another place, or leaves, ends here; the next one
    // starts at the first picture.
    const SlideshowPlace place = slideshowPlace(m_selection.screen);
    if (place != m_carouselPlace) {
        delete m_carousel.data();
        m_carousel.clear();
        m_carouselPlace = place;
    }
    // The payload as the message holds it, shared: the basket's list reads its
    // lines from it instead of a copy.
    std::shared_ptr<const UpdateBasketPayload> payload;
    if (const UpdateBasketPayload *own = snapshot.payload())
        payload = std::shared_ptr<const UpdateBasketPayload>(snapshot.message, own);
    return _buildScreen(context, payload, parent);
}

QWidget *CustomerDisplayContent::_buildScreen(const BuildContext &context,
                                              const std::shared_ptr<const UpdateBasketPayload> &payload,
                                              QWidget *parent)
{
    if (isBasketScreen(m_selection.screen))
        return _basketScreen(context, payload, parent);
    m_halves.clear();

    switch (m_selection.screen) {
    case Screen::connecting:
        return centred(parent, [&](QWidget *area) {
            return CircularProgressIndicator::spinning().build(context, area);
        });
    case Screen::waitingForMessage:
        return centred(parent, [&](QWidget *area) {
            return CircularProgressIndicator::complete().build(context, area);
        });
    case Screen::unknownState:
        return ErrorWidget{QString::fromUtf8(unknownStateText)}.build(context, parent);
    case Screen::missingPayload:
        return ErrorWidget{QString::fromUtf8(missingPayloadText)}.build(context, parent);
    case Screen::storeImages:
        return _slideshow(context, payload.get(), parent);
    case Screen::basketAndPayment:
    case Screen::basketAndReceipt:
    case Screen::basketAndSlideshow:
        break;
    }

    Q_UNREACHABLE();
    return nullptr;
}

QWidget *CustomerDisplayContent::_basketScreen(const BuildContext &context,
                                               const std::shared_ptr<const UpdateBasketPayload> &payload,
                                               QWidget *parent)
{
    // The halves on show (any other screen clears them) take the new basket;
    // everything in them then shows only this message's data.
    auto *basket = m_halves ? qobject_cast<BasketPanel *>(m_halves->left()) : nullptr;
    if (basket) {
        basket->setPayload(payload, context);
    } else {
        m_halves = new HalvesWidget(parent);
        // As BasketWidget builds it, without copying the payload into one.
        basket = new BasketPanel(context, m_halves);
        basket->setPayload(payload, context);
    }
    QWidget *previous = m_halves->right();
    QWidget *right = _rightPanel(context, *payload, previous, m_halves);
    if (previous && previous != right) {
        // Out of sight at once; deleted once the events under way are through.
        previous->hide();
        previous->deleteLater();
    }
    m_halves->setHalves(basket, right);
    return m_halves;
}

QWidget *CustomerDisplayContent::_rightPanel(const BuildContext &context, const UpdateBasketPayload &payload,
                                             QWidget *current, QWidget *halves)
{
    if (m_selection.screen == Screen::basketAndSlideshow)
        return _slideshow(context, &payload, halves);

    const bool payment = m_selection.screen == Screen::basketAndPayment;
    const QString address = QString::fromStdString(payment ? payload.paymentQrCodeUrl : m_selection.receiptUrl);
    const QString title = payment ? PaymentWidget::title(context) : GetReceiptWidget::title(context);
    // The same code under the same title: nothing on it to change.
    if (auto *panel = qobject_cast<QrCodePanel *>(current); panel && panel->title() == title && panel->address() == address)
        return panel;
    return payment ? PaymentWidget{address}.build(context, halves) : GetReceiptWidget{address}.build(context, halves);
}

QWidget *CustomerDisplayContent::_slideshow(const BuildContext &context, const UpdateBasketPayload *payload,
                                            QWidget *parent)
{
    const ImageSliderWidget slider{payload ? payload->store.images : std::vector<std::string>{}};
    m_carousel = slider.build(context, parent, m_carousel.data());
    return m_carousel;
}
