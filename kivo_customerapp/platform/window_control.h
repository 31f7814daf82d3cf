#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

#include <QWidget>

class QScreen;

// What happened to the display's window.
enum class WindowEvent {
    focus,
    blur,
    maximize,
    unmaximize,
    minimize,
    restore,
    enterFullScreen,
    leaveFullScreen,
    move,
    resize,
    close,
};

// Receives every event of the watched window, in registration order.
class WindowListener
{
public:
    virtual void onWindowEvent(WindowEvent event) = 0;

protected:
    ~WindowListener() = default;
};

// The window service of the display: reports the top-level window's events to
// its listeners and changes the window's frame on request.
class WindowControl : public QObject
{
    Q_OBJECT

public:
    explicit WindowControl(QObject *parent = nullptr);
    ~WindowControl() override;

    // Gets the service ready. Fails when there is no window system to talk
    // to: no GUI application, or no screen to put a window on.
    bool initialise();
    bool isInitialised() const { return m_initialised; }

    // The window whose events are reported and that the requests act on.
    void setWindow(QWidget *window);
    QWidget *window() const { return m_window; }

    void addListener(WindowListener *listener);
    void removeListener(WindowListener *listener);

    // Asks for the window without title bar and border. Done at the next turn
    // of the event loop on the native window as it stands (it is not made
    // anew), keeping the window's state (maximised, minimised, full screen)
    // and its normal geometry; a no-op once it is frameless.
    void makeFrameless();
    bool isFrameless() const;

    // Restores the window if it is minimised (to maximised when it was),
    // raises it and gives it the keyboard focus, without moving or resizing.
    void bringToFront();

    // --- Placement chosen on the command line (--screen, --fullscreen) ---

    // Moves the window onto `screen`, centred in its free area, keeping its
    // size where that fits; a maximised window comes back maximised there.
    // Works before the window is shown, too.
    void moveToMonitor(QScreen *screen);
    // Shows the window maximised and frameless on its screen at once: the
    // state the first maximise leads to, for a kiosk set-up.
    void showMaximizedFrameless();

Q_SIGNALS:
    // The window has just lost its frame.
    void madeFrameless();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _report(WindowEvent event);
    void _applyFrameless();

    bool m_initialised = false;
    bool m_framelessPending = false;
    QPointer<QWidget> m_window;
    std::vector<WindowListener *> m_listeners;
};
