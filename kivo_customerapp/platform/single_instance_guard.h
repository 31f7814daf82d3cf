#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class FirstInstanceLock;
class QLocalServer;
class QLocalSocket;

// Keeps the display to one instance per user. The first instance holds a lock
// that ends with its process (see first_instance_lock.h: a lock file in the
// user's private runtime directory; on Windows a mutex in the logon session)
// and listens on a local socket (a named pipe on Windows); a later start
// hands its arguments over that channel and ends.
//
// The channel is scoped to the current user: its name lives in the user's own
// runtime directory (on Windows it derives from the user and the session) and
// the server accepts clients of the same user only, so two users on one PC
// each get their own display and no one else can talk to it.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    static inline const QString defaultId = QStringLiteral("kivo_customar_app_pipe_id");
    // A hand-over longer than this is dropped unread.
    static constexpr qsizetype maxHandOverBytes = 1024 * 1024;

    enum class Claim {
        firstInstance, // this process runs the display; secondStart() reports later starts
        handedOver,    // another instance runs and confirmed that it took the arguments
        notHandedOver, // another instance runs but did not take them; errorString() says why
        failed,        // no decision could be made; errorString() says why
    };

    // How long a later start waits for the running display to confirm the
    // arguments: it may be busy with a large basket, but it is not hung.
    static constexpr std::chrono::milliseconds defaultConfirmationPatience{10000};

    explicit SingleInstanceGuard(const QString &id = defaultId, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // Decides, race-free, whether this process is the first instance for the
    // id. A later instance writes `arguments` to the first one and waits
    // until the first confirms that it took them.
    Claim claim(const QStringList &arguments);
    QString errorString() const { return m_errorString; }

    // The user-scoped name of the hand-over channel; empty before claim().
    QString serverName() const { return m_serverName; }
    // Whether the first instance receives hand-overs (false when the channel
    // could not be opened; the display runs on without it).
    bool isListening() const;

    // The wait for the running display's confirmation; tests shorten it.
    void setConfirmationPatience(std::chrono::milliseconds patience) { m_confirmationPatience = patience; }

    // One compact UTF-8 JSON array of the arguments, as a later start writes
    // it (followed by a line end, which JSON text never holds unescaped).
    static QByteArray handOverMessage(const QStringList &arguments);
    // What the running display answers once it has taken a hand-over.
    static inline const QByteArray confirmation = QByteArrayLiteral("taken\n");
    // The arguments of a hand-over: every element of a JSON array in its text
    // form (strings as they are, other values as compact JSON). No value for
    // anything that is not a JSON array or that nests deeper than 64 levels;
    // `failure`, when given, then says which.
    static std::optional<QStringList> readHandOver(const QByteArray &message, QString *failure = nullptr);

Q_SIGNALS:
    void secondStart(const QStringList &arguments);

private:
    void _listen();
    void _accept();
    void _read(QLocalSocket *client);
    void _finish(QLocalSocket *client);
    std::optional<QStringList> _take(const QByteArray &message);
    bool _handOver(const QStringList &arguments);

    QString m_id;
    QString m_serverName;
    QString m_errorString;
    std::chrono::milliseconds m_confirmationPatience = defaultConfirmationPatience;
    std::unique_ptr<FirstInstanceLock> m_lock;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, QByteArray> m_received; // hand-overs being read
};
