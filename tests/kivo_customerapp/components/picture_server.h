#pragma once

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QImage>
#include <QStringList>

#include <utility>
#include <vector>

// Pictures over real HTTP on loopback, on a free port. Unknown names answer
// 404. While holding, requests are parked until release().
class PictureServer
{
public:
    PictureServer()
    {
        m_server.route(QStringLiteral("/<arg>"), [this](const QString &name, QHttpServerResponder &&responder) {
            m_requests.append(name);
            if (m_holding)
                m_held.emplace_back(name, std::move(responder));
            else
                answer(name, responder);
        });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_port != 0; }

    QString url(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name);
    }

    static QImage picture(const QSize &size, const QColor &color)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }

    static QByteArray png(const QImage &image)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    void addPicture(const QString &name, const QImage &image) { addBytes(name, png(image), "image/png"); }
    void addPicture(const QString &name, const QSize &size, const QColor &color)
    {
        addPicture(name, picture(size, color));
    }
    void addBytes(const QString &name, const QByteArray &bytes, const QByteArray &mimeType)
    {
        m_files.insert(name, {bytes, mimeType});
        m_redirects.remove(name);
    }
    void addRedirect(const QString &name, const QString &location) { m_redirects.insert(name, location); }
    void remove(const QString &name) { m_files.remove(name); }

    // Names asked for, in order, repeats included.
    const QStringList &requests() const { return m_requests; }

    void hold() { m_holding = true; }
    void release()
    {
        m_holding = false;
        auto held = std::move(m_held);
        m_held.clear();
        for (auto &[name, responder] : held)
            answer(name, responder);
    }

private:
    struct File
    {
        QByteArray bytes;
        QByteArray mimeType;
    };

    void answer(const QString &name, QHttpServerResponder &responder)
    {
        if (const auto redirect = m_redirects.constFind(name); redirect != m_redirects.cend()) {
            responder.write({{"Location", redirect->toUtf8()}}, QHttpServerResponder::StatusCode::Found);
            return;
        }
        const auto file = m_files.constFind(name);
        if (file == m_files.cend()) {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        responder.write(file->bytes, file->mimeType.constData());
    }

    QHttpServer m_server;
    quint16 m_port = 0;
    QHash<QString, File> m_files;
    QHash<QString, QString> m_redirects;
    QStringList m_requests;
    bool m_holding = false;
    std::vector<std::pair<QString, QHttpServerResponder>> m_held;
};
