// The embedded faces are registered after the first frame, which has no text,
// but always before a screen with text is built. Run without the machine's
// fonts, so that Inter is there only once the display registered it. Each
// case needs a process in which nothing registered it yet: the second one
// also runs on its own.
#include "kivo_customerapp/customer_display.h"
#include "kivo_customerapp/shell/my_app.h"
#include "tests/kivo_customerapp/shell/display_messages.h"
#include "tests/support/shell_fixture.h"

#include <QFontDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

bool interRegistered()
{
    return QFontDatabase::families().contains(u"Inter"_s);
}

} // namespace

class TestFirstFrameFonts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void fontsFollowTheFirstFrame();
    void basketBeforeTheFirstFrameHasInter();

private:
    std::unique_ptr<ShellFixture> m_shell;
    MyApp *m_app = nullptr;         // owned by m_shell
    QTcpServer *m_server = nullptr; // owned by m_shell
};

void TestFirstFrameFonts::init()
{
    m_shell = std::make_unique<ShellFixture>();
    QVERIFY2(m_shell->isValid(), qPrintable(m_shell->errorString()));
    m_app = &m_shell->app();
    m_server = &m_shell->server();
}

void TestFirstFrameFonts::cleanup()
{
    m_app = nullptr;
    m_server = nullptr;
    m_shell.reset();
}

void TestFirstFrameFonts::fontsFollowTheFirstFrame()
{
    if (interRegistered())
        QSKIP("Inter was registered earlier in this process");
    m_app->start();
    QVERIFY(!interRegistered()); // the progress indicator needs no text
    m_app->window()->resize(640, 400);
    m_app->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->window()));
    QTRY_VERIFY(interRegistered());
}

void TestFirstFrameFonts::basketBeforeTheFirstFrameHasInter()
{
    if (interRegistered())
        QSKIP("Inter was registered earlier in this process; this case also runs on its own");
    // The window is never shown: the message comes before any frame.
    bool interAtBasket = false;
    int basketBuilds = 0;
    connect(m_app, &MyApp::rebuilt, this, [&] {
        if (m_app->window()->screenContent().selection().screen == Screen::basketAndSlideshow) {
            ++basketBuilds;
            interAtBasket = interRegistered();
        }
    });
    m_app->start();
    QTRY_VERIFY(m_server->hasPendingConnections());
    QTcpSocket *peer = m_server->nextPendingConnection();
    peer->write(wire(displayMessage(CustomerDisplayState::displayOrderInfo)));
    QTRY_COMPARE(basketBuilds, 1);
    QVERIFY(interAtBasket);
}

QTEST_MAIN(TestFirstFrameFonts)
#include "tst_first_frame_fonts.moc"
