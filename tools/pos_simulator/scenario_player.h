#pragma once

#include "tools/pos_simulator/scenario.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <vector>

class QTcpSocket;

// What the player writes: after `delay`, the bytes of one message.
struct Cue
{
    std::chrono::milliseconds delay{0};
    QString scene;
    QByteArray bytes;
};

// The cues of a scenario, each message written with {{images}} replaced by `imagesUrl`.
std::vector<Cue> cuesFor(const std::vector<ScenarioStep> &steps, const QString &imagesUrl);

// The point-of-sale side of the link: listens on 127.0.0.1 and plays a
// scenario to the display that connects. A display that connects (again)
// starts the scenario from its first step; a newer connection replaces an
// older one, as there is only one display.
class ScenarioPlayer : public QObject
{
    Q_OBJECT

public:
    // With `loop` the cues start again after the last one.
    ScenarioPlayer(std::vector<Cue> cues, bool loop, QObject *parent = nullptr);
    ~ScenarioPlayer() override;

    // False, with errorString(), when the port cannot be bound.
    bool listen(quint16 port);
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }

Q_SIGNALS:
    void displayConnected();
    void displayDisconnected();
    void stepSent(int index, const QString &scene);
    // Without loop: the last step has been written to the display.
    void finished();

private:
    void acceptDisplay();
    void scheduleNext();
    void sendNext();
    void checkFinished();

    std::vector<Cue> m_cues;
    bool m_loop;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_display;
    QTimer m_timer;
    std::size_t m_next = 0;
    bool m_sentAll = false;
};
