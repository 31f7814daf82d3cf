#include "kivo_customerapp/shell/my_app.h"

#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/slideshow/image_cache.h"
#include "kivo_customerapp/customer_display.h"
#include "kivo_customerapp/formatting.h"
#include "kivo_customerapp/core/log_text.h"
#include "kivo_customerapp/core/main_logging.h"
#include "kivo_customerapp/platform/autostart_entry.h"
#include "kivo_customerapp/platform/freed_memory.h"
#include "kivo_customerapp/platform/window_control.h"
#include "kivo_customerapp/shell/shell_logging.h"

#include <QApplication>

#include <algorithm>
#include <exception>
#include <utility>

using namespace rivezivav_common;

namespace {

Locale localeOf(AppLanguage language)
{
    return {QString::fromUtf8(language.appLanguageCode()), QString::fromUtf8(language.appLanguageCountry())};
}

} // namespace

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
        qCWarning(lcMain) << "_registerFonts(): Inter is missing, the platform's font stands in";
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
    DisplaySnapshot now{
        m_manager->isConnected(),
        m_manager->currentMessage(),
        m_manager->currentState(),
        localeOf(m_manager->appLanguage()),
    };
    if (m_shown == now)
        return; // a configuration message in force already: the screen stays as it is
    try {
        _build(std::move(now));
    } catch (const std::exception &error) {
        // Thrown out of a slot it would end the program; the customer sees
        // the last screen instead, and the next change builds afresh.
        qCCritical(lcMyApp).noquote() << "_rebuild(): the screen stays as it was:"
                                      << logText(QByteArrayView(error.what()));
    }
}

void MyApp::_build(DisplaySnapshot snapshot)
{
    if (!m_texts || snapshot.locale != m_locale)
        _applyLocale(snapshot.locale);

    BuildContext context;
    context.locale = m_locale;
    // Prices are shown in the currency the customer pays in.
    if (const UpdateBasketPayload *payload = snapshot.payload())
        context.currency = orderCurrency(payload->order.currencyCode);
    context.localizations = m_texts.get();
    context.theme = m_theme;
    context.imageCache = m_imageCache;
    m_window->build(context, snapshot);
    m_shown = std::move(snapshot);
    // The last copies of a large message, and its screen, are gone now or
    // with the widgets deleted later: queued, the memory goes back after them.
    // A large message just shown leaves its reading behind (the parsed JSON
    // takes several times the message's bytes), freed by now as well.
    const qsizetype shownBefore = std::exchange(m_shownMessageSize, m_manager->currentMessageSize());
    if (std::max(shownBefore, m_shownMessageSize) >= ServerAppManager::largeMessageSize)
        QMetaObject::invokeMethod(this, [] { returnFreedMemory(); }, Qt::QueuedConnection);
    Q_EMIT rebuilt();
}

void MyApp::_applyLocale(const Locale &locale)
{
    // Loaded first: a table that fails to load leaves the locale as it was.
    std::unique_ptr<const AppLocalizations> texts = AppLocalizations::delegate.load(locale);
    m_locale = locale;
    m_texts = std::move(texts);

    // Only the display's own texts change language. Qt's stay in English:
    // none of them is on screen, and those that reach the log (socket and
    // download errors) must read the same to whoever supports the shop.
    const QLocale qtLocale(locale.name());
    QLocale::setDefault(qtLocale);
    m_window->setLocale(qtLocale);
}
