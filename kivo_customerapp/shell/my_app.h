#pragma once

#include "kivo_customerapp/shell/display_snapshot.h"
#include "kivo_customerapp/server_app_manager.h"
#include "kivo_customerapp/theme.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"

#include <QObject>

#include <memory>
#include <optional>

class AutostartEntry;
class CustomerDisplay;
class ImageCache;
class WindowControl;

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
    void _build(DisplaySnapshot snapshot);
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

    // What the screen was last built from; an equal snapshot needs no new build.
    std::optional<DisplaySnapshot> m_shown;
    qsizetype m_shownMessageSize = 0; // the size of its message on the link
};
