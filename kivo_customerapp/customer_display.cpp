#include "kivo_customerapp/customer_display.h"

#include "kivo_customerapp/components/basket_panel.h"
#include "kivo_customerapp/components/basket_widget.h"
#include "kivo_customerapp/components/error_widget.h"
#include "kivo_customerapp/components/get_receipt_widget.h"
#include "kivo_customerapp/components/image_cache.h"
#include "kivo_customerapp/components/image_carousel.h"
#include "kivo_customerapp/components/image_slider_widget.h"
#include "kivo_customerapp/components/payment_widget.h"
#include "kivo_customerapp/components/progress_indicator.h"
#include "kivo_customerapp/components/qr_code_panel.h"
#include "kivo_customerapp/formatting.h"
#include "kivo_customerapp/platform/application_name.h"
#include "kivo_customerapp/platform/autostart_entry.h"

#include <QApplication>
#include <QGridLayout>
#include <QLoggingCategory>
#include <QResizeEvent>

#include <functional>

namespace {

// The start-up sequence's: the embedded faces are registered as part of it.
Q_LOGGING_CATEGORY(lcMain, "main")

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

Locale localeOf(AppLanguage language)
{
    return {QString::fromUtf8(language.appLanguageCode()), QString::fromUtf8(language.appLanguageCountry())};
}

} // namespace

// --- CustomerDisplayContent ---

QWidget *CustomerDisplayContent::build(const BuildContext &context, const ServerAppManager &manager, QWidget *parent)
{
    m_selection = selectScreen(manager.isConnected(), manager.currentMessage(), manager.currentState());

    // A show that moves to another place, or leaves, ends here; the next one
    // starts at the first picture.
    const SlideshowPlace place = slideshowPlace(m_selection.screen);
    if (place != m_carouselPlace) {
        delete m_carousel.data();
        m_carousel.clear();
        m_carouselPlace = place;
    }
    return _buildScreen(context, manager, parent);
}

QWidget *CustomerDisplayContent::_buildScreen(const BuildContext &context, const ServerAppManager &manager,
                                              QWidget *parent)
{
    const std::optional<CustomerDisplayMessage> &message = manager.currentMessage();
    const UpdateBasketPayload *payload = message && message->updateBasketPayload ? &*message->updateBasketPayload
                                                                                  : nullptr;
    if (isBasketScreen(m_selection.screen))
        return _basketScreen(context, *payload, parent);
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
        return _slideshow(context, payload, parent);
    case Screen::basketAndPayment:
    case Screen::basketAndReceipt:
    case Screen::basketAndSlideshow:
        break;
    }

    Q_UNREACHABLE();
    return nullptr;
}

QWidget *CustomerDisplayContent::_basketScreen(const BuildContext &context, const UpdateBasketPayload &payload,
                                               QWidget *parent)
{
    // The halves on show (any other screen clears them) take the new basket;
    // everything in them then shows only this message's data.
    auto *basket = m_halves ? qobject_cast<BasketPanel *>(m_halves->left()) : nullptr;
    if (basket) {
        basket->setPayload(payload, context);
    } else {
        m_halves = new HalvesWidget(parent);
        basket = static_cast<BasketPanel *>(BasketWidget{payload}.build(context, m_halves));
    }
    QWidget *previous = m_halves->right();
    QWidget *right = _rightPanel(context, payload, previous, m_halves);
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

// --- HalvesWidget ---

HalvesWidget::HalvesWidget(QWidget *parent)
    : QWidget(parent)
{
}

void HalvesWidget::setHalves(QWidget *left, QWidget *right)
{
    m_left = left;
    m_right = right;
    for (QWidget *half : {left, right}) {
        if (half->parentWidget() != this)
            half->setParent(this);
        half->show();
    }
    _layout();
}

void HalvesWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layout();
}

bool HalvesWidget::isPortrait() const
{
    return height() > width();
}

void HalvesWidget::_layout()
{
    // Laid out by hand: a box layout shares an odd pixel out unevenly and
    // lets the halves' size hints pull on the split.
    if (isPortrait()) {
        // On an upright screen side by side would leave each half a narrow
        // strip: the basket goes on top, the panel below it.
        const int half = height() / 2;
        if (m_left)
            m_left->setGeometry(0, 0, width(), half);
        if (m_right)
            m_right->setGeometry(0, half, width(), half);
        return;
    }
    const int half = width() / 2;
    if (m_left)
        m_left->setGeometry(0, 0, half, height());
    if (m_right)
        m_right->setGeometry(half, 0, half, height());
}

// --- CustomerDisplayWindowListener ---

CustomerDisplayWindowListener::CustomerDisplayWindowListener(WindowControl &windowControl)
    : m_windowControl(windowControl)
{
    m_windowControl.addListener(this);
}

CustomerDisplayWindowListener::~CustomerDisplayWindowListener()
{
    m_windowControl.removeListener(this);
}

void CustomerDisplayWindowListener::onWindowEvent(WindowEvent event)
{
    // The frame is never asked back: the display stays frameless after a
    // restore, as the shop expects of a screen that faces the customer.
    if (event == WindowEvent::maximize)
        m_windowControl.makeFrameless();
}

// --- CustomerDisplay ---

CustomerDisplay::CustomerDisplay(WindowControl &windowControl, QWidget *parent)
    : QWidget(parent)
    , m_windowListener(windowControl)
{
    setWindowTitle(productName());
    QPalette page = palette();
    page.setColor(QPalette::Window, QColor::fromRgba(backgroundColor));
    setPalette(page);
    setAutoFillBackground(true);
}

CustomerDisplay::~CustomerDisplay()
{
    // The content goes before the members it was built from.
    delete m_contentWidget.data();
}

void CustomerDisplay::build(const BuildContext &context, const ServerAppManager &manager)
{
    const QPointer<QWidget> previous = m_contentWidget;
    m_contentWidget = m_content.build(context, manager, this);
    m_contentWidget->setGeometry(rect());
    m_contentWidget->show();
    // The whole-window slideshow may be the previous screen and the new one.
    if (previous && previous != m_contentWidget) {
        // Out of sight at once; deleted once the events under way are through.
        previous->hide();
        previous->deleteLater();
    }
}

void CustomerDisplay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_contentWidget)
        m_contentWidget->setGeometry(rect());
}

// --- MyApp ---

MyApp::MyApp(WindowControl &windowControl, std::unique_ptr<AutostartEntry> autostart, quint16 port, QObject *parent)
    : QObject(parent)
    , m_windowControl(windowControl)
    , m_autostart(std::move(autostart))
    , m_port(port)
    , m_theme(buildAppTheme())
    , m_imageCache(new ImageCache(this))
{
    // Every text on the page starts from the body-medium role.
    QApplication::setFont(m_theme.defaultTextStyle().font());
}

MyApp::~MyApp()
{
    // The window and its screens go before the link and the cache they read.
    m_window.reset();
}

void MyApp::start()
{
    if (m_manager)
        return;
    m_window = std::make_unique<CustomerDisplay>(m_windowControl);
    m_windowControl.setWindow(m_window.get());

    m_manager = new ServerAppManager(std::move(m_autostart), m_port, this);
    connect(m_manager, &ServerAppManager::changed, this, &MyApp::_scheduleRebuild);
    // Registering the embedded faces starts the platform's font system, time
    // the first frame (a progress indicator, no text) does not need. They
    // come once that frame is on screen, or with the link's first change,
    // whichever is first: always before a screen with text is built.
    connect(m_manager, &ServerAppManager::changed, this, &MyApp::_registerFonts);
    m_window->installEventFilter(this);
    m_manager->connect();
    _rebuild();
}

bool MyApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Paint) {
        m_window->removeEventFilter(this);
        // Queued: the frame is flushed to the screen first.
        QMetaObject::invokeMethod(this, &MyApp::_registerFonts, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void MyApp::_registerFonts()
{
    if (m_fontsRegistered)
        return;
    m_fontsRegistered = true;
    if (!registerAppFonts())
        qCWarning(lcMain) << "registerAppFonts(): Inter is missing, the platform's font stands in";
}

void MyApp::_scheduleRebuild()
{
    // Everything one turn of the event loop changes comes out as one build.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &MyApp::_rebuild, Qt::QueuedConnection);
}

void MyApp::_rebuild()
{
    m_rebuildPending = false;
    const Locale locale = localeOf(m_manager->appLanguage());
    if (!m_texts || locale != m_locale)
        _applyLocale(locale);

    Shown now{m_manager->isConnected(), m_manager->currentMessage(), m_manager->currentState(), m_locale};
    if (m_shown == now)
        return; // a configuration message in force already: the screen stays as it is
    m_shown = std::move(now);

    BuildContext context;
    context.locale = m_locale;
    // Prices are shown in the currency the customer pays in.
    if (const auto &message = m_manager->currentMessage(); message && message->updateBasketPayload)
        context.currency = orderCurrency(message->updateBasketPayload->order.currencyCode);
    context.localizations = m_texts.get();
    context.theme = m_theme;
    context.imageCache = m_imageCache;
    m_window->build(context, *m_manager);
    Q_EMIT rebuilt();
}

void MyApp::_applyLocale(const Locale &locale)
{
    m_locale = locale;
    m_texts = AppLocalizations::delegate.load(locale);

    // Only the display's own texts change language. Qt's stay in English:
    // none of them is on screen, and those that reach the log (socket and
    // download errors) must read the same to whoever supports the shop.
    const QLocale qtLocale(locale.name());
    QLocale::setDefault(qtLocale);
    m_window->setLocale(qtLocale);
}
