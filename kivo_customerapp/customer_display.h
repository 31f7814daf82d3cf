#pragma once

#include "kivo_customerapp/build_context.h"
#include "kivo_customerapp/components/image_carousel.h"
#include "kivo_customerapp/platform/window_control.h"
#include "kivo_customerapp/screen_selection.h"
#include "kivo_customerapp/server_app_manager.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AutostartEntry;
class HalvesWidget;
class ImageCache;


// The content of the display's only screen: decides from the link's state
// what fills the window (selectScreen) and builds it. It keeps the running
// slideshow across builds for as long as the slideshow stays at the same
// place; when it moves or leaves, the next one starts afresh. From one basket
// screen to the next it keeps the halves: the basket panel takes the new
// payload, and a QR panel stays while its title and address do.
class CustomerDisplayContent
{
public:
    QWidget *build(const BuildContext &context, const ServerAppManager &manager, QWidget *parent);

    ScreenSelection selection() const { return m_selection; }
    // The running slideshow, if the screen shows one.
    ImageCarousel *carousel() const { return m_carousel; }

private:
    QWidget *_buildScreen(const BuildContext &context, const ServerAppManager &manager, QWidget *parent);
    QWidget *_basketScreen(const BuildContext &context, const UpdateBasketPayload &payload, QWidget *parent);
    QWidget *_rightPanel(const BuildContext &context, const UpdateBasketPayload &payload, QWidget *current,
                         QWidget *halves);
    QWidget *_slideshow(const BuildContext &context, const UpdateBasketPayload *payload, QWidget *parent);

    ScreenSelection m_selection;
    QPointer<HalvesWidget> m_halves; // the basket screen on show, if any
    QPointer<ImageCarousel> m_carousel;
    SlideshowPlace m_carouselPlace = SlideshowPlace::none;
};

// Two children side by side, each exactly half of the width. In an odd width
// the last column stays empty rather than one half growing by a pixel. In
// portrait (taller than wide) they stack instead, `left` on top and `right`
// below, each exactly half of the height.
class HalvesWidget : public QWidget
{
    Q_OBJECT

public:
    explicit HalvesWidget(QWidget *parent);
    void setHalves(QWidget *left, QWidget *right);

    QWidget *left() const { return m_left; }
    QWidget *right() const { return m_right; }
    bool isPortrait() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _layout();

    QPointer<QWidget> m_left;
    QPointer<QWidget> m_right;
};

// The page's window listener: the first maximise takes the window's frame
// away for the rest of the run.
class CustomerDisplayWindowListener final : public WindowListener
{
public:
    explicit CustomerDisplayWindowListener(WindowControl &windowControl);
    ~CustomerDisplayWindowListener();

    void onWindowEvent(WindowEvent event) override;

private:
    Q_DISABLE_COPY_MOVE(CustomerDisplayWindowListener)
    WindowControl &m_windowControl;
};

// The display's one page and top-level window: the page background with the
// screen selection over its whole area.
class CustomerDisplay : public QWidget
{
    Q_OBJECT

public:
    static constexpr QRgb backgroundColor = 0xFFD5DFE6;

    explicit CustomerDisplay(WindowControl &windowControl, QWidget *parent = nullptr);
    ~CustomerDisplay() override;

    // Builds the screen for the link's present state and puts it in place of
    // the previous one.
    void build(const BuildContext &context, const ServerAppManager &manager);

    QWidget *content() const { return m_contentWidget; }
    const CustomerDisplayContent &screenContent() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    CustomerDisplayWindowListener m_windowListener;
    CustomerDisplayContent m_content;
    // Guarded: a slideshow that ends may take the whole previous screen with it.
    QPointer<QWidget> m_contentWidget;
};

// The display shell: owns the link to the point-of-sale application, the
// shared picture cache and the window, and rebuilds the screen in the
// display's language whenever the link reports a change.
class MyApp : public QObject
{
    Q_OBJECT

public:
    // The port differs from the product's only in tests.
    MyApp(WindowControl &windowControl, std::unique_ptr<AutostartEntry> autostart,
          quint16 port = ServerAppManager::defaultPort, QObject *parent = nullptr);
    ~MyApp() override;

    // The first build: creates the link, starts connecting at once and builds
    // the first screen. The window is left for the caller to show.
    void start();

    CustomerDisplay *window() const { return m_window.get(); }
    ServerAppManager *manager() const { return m_manager; }
    ImageCache *imageCache() const { return m_imageCache; }
    Locale locale() const { return m_locale; }
    const AppLocalizations *texts() const { return m_texts.get(); }

Q_SIGNALS:
    // A rebuild has put a new screen into the window.
    void rebuilt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _registerFonts();
    void _scheduleRebuild();
    void _rebuild();
    void _applyLocale(const Locale &locale);

    WindowControl &m_windowControl;
    std::unique_ptr<AutostartEntry> m_autostart; // handed to the link at start()
    quint16 m_port;
    AppTheme m_theme;
    ImageCache *m_imageCache = nullptr;
    ServerAppManager *m_manager = nullptr;
    std::unique_ptr<CustomerDisplay> m_window;

    Locale m_locale;
    std::unique_ptr<const AppLocalizations> m_texts;
    bool m_rebuildPending = false;
    bool m_fontsRegistered = false;

    // What the screen was last built from; an equal state needs no new build.
    struct Shown
    {
        bool connected = false;
        std::optional<CustomerDisplayMessage> message;
        CustomerDisplayState state = CustomerDisplayState::unknown;
        Locale locale;
        bool operator==(const Shown &) const = default;
    };
    std::optional<Shown> m_shown;
};
