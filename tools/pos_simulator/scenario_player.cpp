/*
 * Plays prepared cues to one display at a time, paced by a single-shot timer. acceptDisplay() goes
 * back to the first cue and calls scheduleNext(), which starts the timer for cue m_next;
 * sendNext() writes that cue, moves on and schedules again. After the last cue scheduleNext()
 * either wraps around or sets m_sentAll, and checkFinished() then holds finished() back until the
 * socket has nothing left to write.
 */
#include "tools/pos_simulator/scenario_player.h"

#include <QTcpSocket>

std::vector<Cue> cuesFor(const std::vector<ScenarioStep> &steps, const QString &imagesUrl)
{
    std::vector<Cue> cues;
    cues.reserve(steps.size());
    for (const ScenarioStep &step : steps) {
        const std::string text = wireText(step.message, imagesPlaceholder, imagesUrl.toStdString());
        cues.push_back(Cue{step.delay, QString::fromStdString(step.scene), QByteArray::fromStdString(text)});
    }
    return cues;
}

ScenarioPlayer::ScenarioPlayer(std::vector<Cue> cues, bool loop, QObject *parent)
    : QObject(parent)
    , m_cues(std::move(cues))
    , m_loop(loop)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ScenarioPlayer::sendNext);
    connect(&m_server, &QTcpServer::newConnection, this, &ScenarioPlayer::acceptDisplay);
}

ScenarioPlayer::~ScenarioPlayer()
{
    // The server deletes its connections after our members are gone; they
    // must not call back into us on the way.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
        socket->disconnect(this);
}

bool ScenarioPlayer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

void ScenarioPlayer::acceptDisplay()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_display) {
            // Must come before abort(), which emits disconnected at once: the handler below would
            // report a lost display although a new one is taking its place.
            m_display->disconnect(this);
            m_display->abort();
            m_display->deleteLater();
        }
        m_display = socket;
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            if (socket != m_display)
                return;
            m_display = nullptr;
            m_timer.stop();
            Q_EMIT displayDisconnected();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, &ScenarioPlayer::checkFinished);
        // The display never writes; anything it sends is not for us.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        m_next = 0;
        m_sentAll = false;
        Q_EMIT displayConnected();
        scheduleNext();
    }
}

void ScenarioPlayer::scheduleNext()
{
    if (m_next >= m_cues.size()) {
        if (!m_loop) {
            m_sentAll = true;
            checkFinished();
            return;
        }
        m_next = 0;
    }
    // Restarts a timer still running for a replaced display, so its pending cue is not sent early
    // to the new one.
    m_timer.start(m_cues[m_next].delay);
}

void ScenarioPlayer::sendNext()
{
    if (!m_display)
        return;
    const Cue &cue = m_cues[m_next];
    m_display->write(cue.bytes);
    Q_EMIT stepSent(int(m_next), cue.scene);
    ++m_next;
    scheduleNext();
}

void ScenarioPlayer::checkFinished()
{
    // Reached from scheduleNext() and after each write of the socket; clearing m_sentAll makes
    // finished() come once for each playing.
    if (m_sentAll && m_display && m_display->bytesToWrite() == 0) {
        m_sentAll = false;
        Q_EMIT finished();
    }
}
