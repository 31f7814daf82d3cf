#include "kivo_customerapp/platform/window_control.h"

#include "kivo_customerapp/platform/window_front.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>

WindowControl::WindowControl(QObject *parent)
    : QObject(parent)
{
}

WindowControl::~WindowControl()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool WindowControl::initialise()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    if (!QGuiApplication::primaryScreen())
        return false;
    m_initialised = true;
    return true;
}

void WindowControl::setWindow(QWidget *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

void WindowControl::addListener(WindowListener *listener)
{
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void WindowControl::removeListener(WindowListener *listener)
{
    std::erase(m_listeners, listener);
}

void WindowControl::makeFrameless()
{
    // Changing window flags re-creates the native window; doing that inside
    // the window's own state-change event is asking for trouble.
    if (m_framelessPending)
        return;
    m_framelessPending = true;
    QMetaObject::invokeMethod(this, &WindowControl::_applyFrameless, Qt::QueuedConnection);
}

bool WindowControl::isFrameless() const
{
    return m_window && m_window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

void WindowControl::bringToFront()
{
    if (m_window)
        bringWindowToFront(m_window);
}

void WindowControl::_applyFrameless()
{
    m_framelessPending = false;
    if (!m_window || isFrameless())
        return;

    const Qt::WindowFlags flags = m_window->windowFlags() | Qt::FramelessWindowHint;
    const Qt::WindowStates state = m_window->windowState();
    QWindow *native = m_window->windowHandle();
    if (native && m_window->testAttribute(Qt::WA_WState_Created)) {
        // Told to the native window as it stands. Setting the widget's flags
        // would unmap and map it again, and a window manager that sees a new
        // window forgets the maximised state it has just granted: the window
        // would end frameless at its normal size with no title bar to try again.
        m_window->overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        // No native window yet: it is made with these flags when first shown.
        m_window->setWindowFlags(flags);
    }
    // Whatever the platform did to the window for the new frame, it stays in
    // the state the user asked for.
    if (m_window->windowState() != state)
        m_window->setWindowState(state);
    Q_EMIT madeFrameless();
}

void WindowControl::_report(WindowEvent event)
{
    // A listener may remove itself while it is told.
    const std::vector<WindowListener *> listeners = m_listeners;
    for (WindowListener *listener : listeners) {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            listener->onWindowEvent(event);
    }
}

bool WindowControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::WindowStateChange: {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const Qt::WindowStates now = m_window->windowState();
        const auto gained = [&](Qt::WindowState s) { return now.testFlag(s) && !before.testFlag(s); };
        const auto lost = [&](Qt::WindowState s) { return !now.testFlag(s) && before.testFlag(s); };
        if (gained(Qt::WindowMinimized))
            _report(WindowEvent::minimize);
        if (lost(Qt::WindowMinimized))
            _report(WindowEvent::restore);
        if (gained(Qt::WindowMaximized))
            _report(WindowEvent::maximize);
        if (lost(Qt::WindowMaximized))
            _report(WindowEvent::unmaximize);
        if (gained(Qt::WindowFullScreen))
            _report(WindowEvent::enterFullScreen);
        if (lost(Qt::WindowFullScreen))
            _report(WindowEvent::leaveFullScreen);
        break;
    }
    case QEvent::ActivationChange:
        _report(m_window->isActiveWindow() ? WindowEvent::focus : WindowEvent::blur);
        break;
    case QEvent::Move:
        _report(WindowEvent::move);
        break;
    case QEvent::Resize:
        _report(WindowEvent::resize);
        break;
    case QEvent::Close:
        _report(WindowEvent::close);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// --- Placement chosen on the command line ---

void WindowControl::moveToMonitor(QScreen *screen)
{
    if (!m_window || !screen)
        return;
    // Hidden while it moves: on a screen of another X screen the window gets
    // a new native window, which only takes the new geometry when shown
    // again; and a window manager maps it where it is put.
    const bool visible = m_window->isVisible();
    if (visible)
        m_window->hide();
    const Qt::WindowStates state = m_window->windowState();
    const Qt::WindowStates filling = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
    // A maximised window moves in its normal state, so that the window
    // manager maximises it again on the new screen rather than the old one.
    if (filling)
        m_window->setWindowState(state & ~filling);
    m_window->setScreen(screen);
    const QRect area = screen->availableGeometry();
    if (filling) {
        // Without a window manager (a bare X session on a kiosk PC) nobody
        // maximises it: the window covers the screen's free area itself.
        m_window->setGeometry(area);
        m_window->setWindowState(state);
    } else {
        const QSize size = m_window->size().boundedTo(area.size());
        m_window->resize(size);
        m_window->move(area.topLeft()
                       + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2));
    }
    if (visible)
        m_window->show();
}

void WindowControl::showMaximizedFrameless()
{
    if (!m_window)
        return;
    const bool hadFrame = !isFrameless();
    if (hadFrame)
        m_window->setWindowFlag(Qt::FramelessWindowHint, true);
    // As above: covered by the window itself where no window manager maximises.
    if (const QScreen *screen = m_window->screen())
        m_window->setGeometry(screen->availableGeometry());
    m_window->showMaximized();
    if (hadFrame)
        Q_EMIT madeFrameless();
}
