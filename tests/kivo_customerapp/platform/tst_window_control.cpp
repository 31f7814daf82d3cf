/*
 * Drives a WindowControl against real QWidget windows and checks what it reports and what it
 * changes. The tests show a window and attach it with setWindow; state changes then come back
 * through registered listeners, while a finished frameless request is announced by a signal.
 * Window systems apply such changes asynchronously, so results are mostly polled with the QTRY
 * macros instead of being read straight after the call. Checks that depend on native window
 * manager behaviour are skipped when the process runs under Wine.
 */
#include "kivo_customerapp/platform/window_control.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Wine's own window management differs from Windows' where a frame comes
// and goes; those checks are for Windows and X11 window managers.
bool underWine()
{
#ifdef Q_OS_WIN
    // ntdll is mapped into every Windows process, so the handle can be looked up without loading
    // anything. Wine's ntdll exports wine_get_version and Windows' own does not, which makes the
    // export enough to tell them apart.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

constexpr auto wineFrameReason = "Wine moves a window by its frame margins when its frame is removed, and drops "
                                 "the maximised state; Windows keeps both";

// Keeps every event in order of arrival. saw() searches the whole history, so extra events before
// or after the expected one do not fail a test.
struct RecordingListener : WindowListener
{
    void onWindowEvent(WindowEvent event) override { events.push_back(event); }
    bool saw(WindowEvent event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    std::vector<WindowEvent> events;
};

} // namespace

class TestWindowControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialiseNeedsAWindowSystem();
    void reportsStateChanges_data();
    void reportsStateChanges();
    void removedListenerHearsNothing();
    void makeFramelessKeepsTheWindowAsItWas_data();
    void makeFramelessKeepsTheWindowAsItWas();
    void framelessSurvivesRestoreAndMaximise();
    void bringToFrontRestoresAMinimisedWindow_data();
    void bringToFrontRestoresAMinimisedWindow();
};

void TestWindowControl::initialiseNeedsAWindowSystem()
{
    WindowControl control;
    QVERIFY(!control.isInitialised());
    QVERIFY(control.initialise());
    QVERIFY(control.isInitialised());
}

// Each row is a start state, a target state and the one event that must be among those reported.
// For example, "restore" goes from Qt::WindowMinimized to no state flags and expects
// WindowEvent::restore.
void TestWindowControl::reportsStateChanges_data()
{
    QTest::addColumn<Qt::WindowStates>("from");
    QTest::addColumn<Qt::WindowStates>("to");
    QTest::addColumn<WindowEvent>("event");
    QTest::addRow("maximise") << Qt::WindowStates() << Qt::WindowStates(Qt::WindowMaximized) << WindowEvent::maximize;
    QTest::addRow("un-maximise") << Qt::WindowStates(Qt::WindowMaximized) << Qt::WindowStates() << WindowEvent::unmaximize;
    QTest::addRow("minimise") << Qt::WindowStates() << Qt::WindowStates(Qt::WindowMinimized) << WindowEvent::minimize;
    QTest::addRow("restore") << Qt::WindowStates(Qt::WindowMinimized) << Qt::WindowStates() << WindowEvent::restore;
    QTest::addRow("full screen") << Qt::WindowStates() << Qt::WindowStates(Qt::WindowFullScreen)
                                 << WindowEvent::enterFullScreen;
}

void TestWindowControl::reportsStateChanges()
{
    QFETCH(Qt::WindowStates, from);
    QFETCH(Qt::WindowStates, to);
    QFETCH(WindowEvent, event);

    QWidget window;
    window.resize(400, 300);
    window.setWindowState(from);
    window.show();
    // A window that starts minimised may never be exposed, so the "restore" row accepts a wait
    // that ran out; in the other rows the window must really appear.
    QVERIFY(QTest::qWaitForWindowExposed(&window) || from.testFlag(Qt::WindowMinimized));

    WindowControl control;
    QVERIFY(control.initialise());
    control.setWindow(&window);
    // Added only once the window is up in its start state, so the recording begins just before the
    // change under test.
    RecordingListener listener;
    control.addListener(&listener);

    window.setWindowState(to);
    QTRY_VERIFY(listener.saw(event));
    control.removeListener(&listener);
}

void TestWindowControl::removedListenerHearsNothing()
{
    QWidget window;
    window.show();
    WindowControl control;
    control.setWindow(&window);
    // The kept listener shows that the event has been delivered. Without waiting for it, the empty
    // list of the removed one could merely mean that nothing had arrived yet.
    RecordingListener kept, removed;
    control.addListener(&kept);
    control.addListener(&removed);
    control.removeListener(&removed);

    window.setWindowState(Qt::WindowMaximized);
    QTRY_VERIFY(kept.saw(WindowEvent::maximize));
    QVERIFY(removed.events.empty());
    control.removeListener(&kept);
}

void TestWindowControl::makeFramelessKeepsTheWindowAsItWas_data()
{
    QTest::addColumn<Qt::WindowStates>("state");
    QTest::addRow("normal") << Qt::WindowStates();
    QTest::addRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
}

void TestWindowControl::makeFramelessKeepsTheWindowAsItWas()
{
    if (underWine())
        QSKIP(wineFrameReason);
    QFETCH(Qt::WindowStates, state);
    QWidget window;
    window.setGeometry(50, 60, 400, 300);
    window.setWindowState(state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // For a maximised window this is the geometry it returns to when restored, so comparing it
    // later shows that the restore size was not lost either.
    const QRect normalGeometry = window.normalGeometry();

    WindowControl control;
    QVERIFY(control.initialise());
    control.setWindow(&window);
    QSignalSpy madeFrameless(&control, &WindowControl::madeFrameless);
    // A window manager forgets a maximised state when the native window is
    // unmapped and mapped again: it must stay the same, shown throughout.
    QPointer<QWindow> native = window.windowHandle();
    QVERIFY(native);
    // visibleChanged fires on hiding and on showing, so a count of zero rules out even a brief
    // unmap. The QPointer turns null if the QWindow is destroyed, so a recreated native window
    // fails the handle comparison below.
    QSignalSpy hidden(native.data(), &QWindow::visibleChanged);
    control.makeFrameless();
    control.makeFrameless(); // one request already under way: nothing more happens
    QVERIFY(!control.isFrameless()); // asynchronous
    QTRY_COMPARE(madeFrameless.count(), 1);

    QVERIFY(control.isFrameless());
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowState(), state);
    QCOMPARE(window.normalGeometry(), normalGeometry);
    QCOMPARE(window.windowHandle(), native.data());
    QVERIFY(native->flags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(hidden.count(), 0);

    // Once frameless, a request changes nothing.
    control.makeFrameless();
    // Gives anything the extra request might have queued a chance to run; otherwise the count
    // would still be 1 simply because nothing had been processed.
    QCoreApplication::processEvents();
    QCOMPARE(madeFrameless.count(), 1);
}

void TestWindowControl::framelessSurvivesRestoreAndMaximise()
{
    if (underWine())
        QSKIP(wineFrameReason);
    QWidget window;
    window.setGeometry(50, 60, 400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowControl control;
    control.setWindow(&window);

    window.showMaximized();
    // Requested without waiting for the maximise to finish, so the two changes may overlap.
    control.makeFrameless();
    QTRY_VERIFY(control.isFrameless());
    window.showNormal();
    // Restored to the size it had before it was maximised.
    QTRY_COMPARE(window.geometry().size(), QSize(400, 300));
    QVERIFY(control.isFrameless());
    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    QVERIFY(control.isFrameless());
}

void TestWindowControl::bringToFrontRestoresAMinimisedWindow_data()
{
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::addRow("normal") << Qt::WindowStates();
    QTest::addRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
}

void TestWindowControl::bringToFrontRestoresAMinimisedWindow()
{
    QFETCH(Qt::WindowStates, before);
    if (underWine() && before.testFlag(Qt::WindowMaximized))
        QSKIP("Wine restores a window minimised from maximised now maximised, now at its normal size");
    QWidget window;
    window.setGeometry(50, 60, 400, 300);
    window.setWindowState(before);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect geometry = window.geometry();
    // Adds the minimised flag to the current state instead of replacing it. In the "maximised" row
    // the window then carries both flags, and bringToFront() has to clear only the minimised one
    // to get back to the earlier state.
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    QTRY_VERIFY(window.isMinimized());

    WindowControl control;
    control.setWindow(&window);
    control.bringToFront();
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
    // Qt::WindowActive is masked out because the window may have gained focus by now, and the rows
    // do not list that flag.
    QCOMPARE(window.windowState() & ~Qt::WindowActive, before);
    QCOMPARE(window.geometry(), geometry);
    QTRY_VERIFY(window.isActiveWindow());
}

// QTEST_MAIN creates the QApplication that must exist before any QWidget is constructed.
QTEST_MAIN(TestWindowControl)
#include "tst_window_control.moc"
