#include "kivo_customerapp/platform/first_instance_lock.h"

#include <QCryptographicHash>

QString userPipeName(const QString &id, const QString &userSid, quint32 sessionId)
{
    // A digest rather than the SID itself: anyone can list the machine's pipe
    // names, and they need not tell whose display runs.
    const QByteArray scope = userSid.toUtf8() + '/' + QByteArray::number(sessionId);
    const QByteArray digest = QCryptographicHash::hash(scope, QCryptographicHash::Sha256);
    return id + u'-' + QString::fromLatin1(digest.toHex().left(16));
}
