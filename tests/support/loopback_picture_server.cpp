#include "tests/support/loopback_picture_server.h"

#include <QBuffer>
#include <QUrl>

namespace {

QByteArray reasonPhrase(LoopbackPictureServer::Status status)
{
    using Status = LoopbackPictureServer::Status;
    switch (status) {
    case Status::Ok:
        return "OK";
    case Status::Found:
        return "Found";
    case Status::NotModified:
        return "Not Modified";
    case Status::BadRequest:
        return "Bad Request";
    case Status::NotFound:
        return "Not Found";
    case Status::ContentTooLarge:
        return "Content Too Large";
    case Status::HeaderFieldsTooLarge:
        return "Request Header Fields Too Large";
    case Status::InternalServerError:
        return "Internal Server Error";
    case Status::NotImplemented:
        return "Not Implemented";
    case Status::ServiceUnavailable:
        return "Service Unavailable";
    }
    return "Unknown";
}

// Where the head at the start of `bytes` ends, past its blank line; -1 while
// it has not all come in. Lines may end in CRLF or, leniently, in LF alone.
qsizetype headEnd(const QByteArray &bytes)
{
    const qsizetype crlf = bytes.indexOf("\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    if (lf >= 0 && (crlf < 0 || lf < crlf))
        return lf + 2;
    return crlf >= 0 ? crlf + 3 : -1;
}

bool isDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

LoopbackPictureServer::LoopbackPictureServer()
{
    QObject::connect(&m_listener, &QTcpServer::newConnection, &m_listener, [this] {
        while (QTcpSocket *socket = m_listener.nextPendingConnection())
            accept(socket);
    });
    m_listener.listen(QHostAddress::LocalHost, 0);
}

LoopbackPictureServer::~LoopbackPictureServer()
{
    // The listener closes its connections as it goes; by then nothing here may
    // hear of it.
    const auto sockets = m_listener.findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : sockets)
        socket->disconnect(socket);
}

QImage LoopbackPictureServer::picture(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray LoopbackPictureServer::png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void LoopbackPictureServer::release()
{
    m_holding = false;
    const std::vector<Asked> held = std::exchange(m_held, {});
    for (const Asked &asked : held)
        finish(asked);
}

QByteArray LoopbackPictureServer::header(const Headers &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

LoopbackPictureServer::Request LoopbackPictureServer::parseHead(const QByteArray &head)
{
    Request request;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = (lines.constFirst().endsWith('\r') ? lines.constFirst().chopped(1)
                                                                              : lines.constFirst())
                                              .split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()) {
        request.refused = Status::BadRequest;
        return request;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    const QByteArray &version = requestLine[2];
    if (version == "HTTP/1.0") {
        request.keepAlive = false;
    } else if (!version.startsWith("HTTP/1.")) {
        request.refused = Status::BadRequest;
        return request;
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (line.isEmpty())
            continue; // the blank line that ends the head
        const qsizetype colon = line.indexOf(':');
        // Folded lines are long obsolete; no client of ours sends them.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t') || line.left(colon).contains(' ')
            || line.left(colon).contains('\t')) {
            request.refused = Status::BadRequest;
            return request;
        }
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    // Without decoding a body sent in chunks, the next request cannot be
    // found; a GET never has one.
    if (!header(request.headers, "Transfer-Encoding").isEmpty()) {
        request.refused = Status::NotImplemented;
        return request;
    }
    std::optional<QByteArray> length;
    for (const auto &[key, value] : std::as_const(request.headers)) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        if (!isDigits(value) || (length && *length != value)) {
            request.refused = Status::BadRequest;
            return request;
        }
        length = value;
    }
    if (length) {
        bool ok = false;
        request.bodyLength = length->toLongLong(&ok);
        if (!ok || request.bodyLength > maxBodyBytes) {
            request.refused = Status::ContentTooLarge;
            return request;
        }
    }
    for (const QByteArray &option : header(request.headers, "Connection").split(',')) {
        const QByteArray token = option.trimmed();
        if (token.compare("close", Qt::CaseInsensitive) == 0)
            request.keepAlive = false;
        else if (token.compare("keep-alive", Qt::CaseInsensitive) == 0 && version == "HTTP/1.0")
            request.keepAlive = true;
    }
    return request;
}

std::optional<QString> LoopbackPictureServer::routedName(const QByteArray &target)
{
    // One name right under the root; a query is no part of it.
    if (!target.startsWith('/'))
        return std::nullopt;
    const QByteArray path = target.mid(1).split('?').constFirst();
    if (path.isEmpty() || path.contains('/'))
        return std::nullopt;
    return QUrl::fromPercentEncoding(path);
}

void LoopbackPictureServer::accept(QTcpSocket *socket)
{
    m_connections.insert(socket, {});
    // Qt reads no further ahead than a head while a request waits on its answer.
    socket->setReadBufferSize(maxHeadBytes);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readRequests(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        // A request whose client has gone is no longer open; its answer goes nowhere.
        if (m_connections.value(socket).waiting)
            --m_open;
        m_connections.remove(socket);
        socket->deleteLater();
    });
}

void LoopbackPictureServer::readRequests(QTcpSocket *socket)
{
    // One request at a time: answers go out in the order the requests came.
    // An answer may close the connection and end its entry, so each turn
    // looks it up again.
    for (;;) {
        const auto connection = m_connections.find(socket);
        if (connection == m_connections.end() || connection->waiting || connection->closing)
            return;
        const std::optional<Request> request = nextRequest(socket, *connection);
        if (!request)
            return;
        connection->waiting = true;
        take(socket, *request);
    }
}

std::optional<LoopbackPictureServer::Request> LoopbackPictureServer::nextRequest(QTcpSocket *socket,
                                                                             Connection &connection)
{
    for (;;) {
        // What is left of the last request's body is dropped unread.
        if (connection.bodyLeft > 0) {
            const qsizetype buffered = qsizetype(std::min<qint64>(connection.bodyLeft, connection.unread.size()));
            connection.unread.remove(0, buffered);
            connection.bodyLeft -= buffered;
            if (connection.bodyLeft > 0)
                connection.bodyLeft -= std::max<qint64>(socket->skip(connection.bodyLeft), 0);
            if (connection.bodyLeft > 0)
                return std::nullopt;
        }
        // Blank lines before a request line are to be ignored.
        while (connection.unread.startsWith("\r\n") || connection.unread.startsWith('\n'))
            connection.unread.remove(0, connection.unread.startsWith('\n') ? 1 : 2);

        const qsizetype end = headEnd(connection.unread);
        if (end >= 0) {
            Request request = parseHead(connection.unread.left(end));
            connection.unread.remove(0, end);
            connection.bodyLeft = request.bodyLength;
            return request;
        }
        if (connection.unread.size() > maxHeadBytes) {
            Request tooLarge;
            tooLarge.refused = Status::HeaderFieldsTooLarge;
            return tooLarge;
        }
        const QByteArray more = socket->read(maxHeadBytes + 1 - connection.unread.size());
        if (more.isEmpty())
            return std::nullopt;
        connection.unread += more;
    }
}

void LoopbackPictureServer::take(QTcpSocket *socket, const Request &request)
{
    // After a head it could not read, where the next request starts is unknown.
    if (request.refused) {
        respond(socket, {*request.refused, {}, {}}, false, false);
        return;
    }
    const bool headOnly = request.method == "HEAD";
    const std::optional<QString> name = routedName(request.target);
    if (!name) {
        respond(socket, {Status::NotFound, {}, {}}, headOnly, request.keepAlive);
        return;
    }

    const Asked asked{socket, *name, header(request.headers, "If-None-Match"),
                      header(request.headers, "If-Modified-Since"), headOnly, request.keepAlive};
    m_requests.append(asked.name);
    if (!asked.ifNoneMatch.isEmpty() || !asked.ifModifiedSince.isEmpty())
        m_conditional.append(asked.name);
    // A client that closed a connection before this request came in is
    // counted as gone, whatever order the two events arrive in here.
    for (QTcpSocket *other : m_connections.keys()) {
        if (other != socket && m_connections.value(other).waiting)
            other->waitForDisconnected(0);
    }
    ++m_open;
    m_mostOpen = std::max(m_mostOpen, m_open);
    if (m_holding)
        m_held.push_back(asked);
    else if (m_delay.count() > 0)
        QTimer::singleShot(m_delay, &m_listener, [this, asked] { finish(asked); });
    else
        answer(asked);
}

void LoopbackPictureServer::answer(const Asked &asked)
{
    const auto connection = asked.socket ? m_connections.constFind(asked.socket) : m_connections.cend();
    if (connection != m_connections.cend() && connection->waiting)
        --m_open;
    const QString &name = asked.name;
    Response response;
    if (m_failing) {
        response.status = *m_failing;
    } else if (const auto redirect = m_redirects.constFind(name); redirect != m_redirects.cend()) {
        response = {Status::Found, {{"Location", redirect->toUtf8()}}, {}};
    } else if (const auto file = m_files.constFind(name); file == m_files.cend()) {
        response.status = Status::NotFound;
    } else {
        const QByteArray etag = header(file->headers, "ETag");
        const QByteArray lastModified = header(file->headers, "Last-Modified");
        const bool unchanged = asked.ifNoneMatch.isEmpty()
            ? !lastModified.isEmpty() && asked.ifModifiedSince == lastModified
            : !etag.isEmpty() && asked.ifNoneMatch == etag;
        if (unchanged) {
            response = {Status::NotModified, file->headers, {}};
        } else {
            response = {Status::Ok, {{"Content-Type", file->mimeType}}, file->bytes};
            response.headers.append(file->headers);
        }
    }
    // A client gone meanwhile gets nothing; its request still counts as answered.
    if (asked.socket)
        respond(asked.socket, response, asked.headOnly, asked.keepAlive);
}

void LoopbackPictureServer::finish(const Asked &asked)
{
    answer(asked);
    // The connection may have sent its next request meanwhile.
    if (asked.socket)
        readRequests(asked.socket);
}

void LoopbackPictureServer::respond(QTcpSocket *socket, const Response &response, bool headOnly, bool keepAlive)
{
    const auto connection = m_connections.find(socket);
    if (connection == m_connections.end())
        return;
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(int(response.status)) + ' ' + reasonPhrase(response.status)
        + "\r\n";
    for (const auto &[key, value] : response.headers)
        bytes += key + ": " + value + "\r\n";
    // A 304 has no body, and its length would stand for the picture's.
    if (response.status != Status::NotModified)
        bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!keepAlive)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    if (!headOnly)
        bytes += response.body;

    connection->waiting = false;
    connection->closing = !keepAlive;
    socket->write(bytes);
    if (!keepAlive)
        socket->disconnectFromHost(); // after the answer has gone out
}
