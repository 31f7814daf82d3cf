#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QHttpServer;

// Serves the demo pictures over HTTP on the loopback address:
// GET /images/1.png .. /images/N.png. Each picture is painted and encoded on
// its first request and kept for the next one.
class PictureServer : public QObject
{
    Q_OBJECT

public:
    explicit PictureServer(QObject *parent = nullptr);
    ~PictureServer() override;

    // Port 0 picks a free one. False when the port cannot be bound.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_port; }

    // "http://127.0.0.1:PORT/images", what stands for {{images}} in scenarios.
    QString baseUrl() const;
    // The addresses of all pictures, in slideshow order.
    QStringList pictureUrls() const;

    // Paints and encodes every picture now, on all cores, so that no request
    // waits for one (a full-HD PNG takes a moment).
    void prepareAll();
    // The PNG file of picture `index` (0-based), painted on first use.
    QByteArray pngFile(int index);

private:
    QHttpServer *m_server; // owned as a child
    quint16 m_port = 0;
    std::vector<QByteArray> m_files;
};
