/*
 * Answers requests for /images/N.png on the loopback address from PNG files kept in memory, one
 * slot of m_files for each picture. listen() stores the bound port, from which baseUrl() and
 * pictureUrls() build their addresses, so it has to come first. An empty slot means the picture is
 * still to be made: prepareAll() fills such slots in advance, pngFile() on demand.
 */
#include "tools/pos_simulator/picture_server.h"

#include "tools/pos_simulator/demo_pictures.h"

#include <QBuffer>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QtConcurrent/QtConcurrentMap>

using namespace Qt::StringLiterals;

PictureServer::PictureServer(QObject *parent)
    : QObject(parent)
    , m_server(new QHttpServer(this))
    , m_files(std::size_t(DemoPictures::count()))
{
    m_server->route(u"/images/<arg>"_s, [this](const QString &name) {
        // "3.png" is the third picture; anything else is not ours.
        bool isNumber = false;
        // "3.png" loses its last four characters and gives 3, index 2 below. "x.png" or a name
        // without the suffix leaves isNumber false.
        const int number = name.endsWith(u".png"_s) ? name.chopped(4).toInt(&isNumber) : 0;
        if (!isNumber || number < 1 || number > DemoPictures::count())
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        return QHttpServerResponse("image/png"_ba, pngFile(number - 1));
    });
}

PictureServer::~PictureServer() = default;

bool PictureServer::listen(quint16 port)
{
    // Returns the port really bound, also when 0 asked for a free one, and 0 on failure.
    m_port = m_server->listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

QString PictureServer::baseUrl() const
{
    return u"http://127.0.0.1:%1/images"_s.arg(m_port);
}

QStringList PictureServer::pictureUrls() const
{
    QStringList urls;
    for (int i = 1; i <= DemoPictures::count(); ++i)
        urls.append(u"%1/%2.png"_s.arg(baseUrl()).arg(i));
    return urls;
}

namespace {

QByteArray pngBytes(const QImage &image)
{
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return file;
}

} // namespace

void PictureServer::prepareAll()
{
    // Text may only be drawn on this thread; the encoding, the slow part,
    // runs on all cores.
    struct Job
    {
        std::size_t index;
        QImage image;
    };
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i].isEmpty())
            jobs.push_back(Job{i, DemoPictures::paint(int(i))});
    }
    // Each job fills its own element; nothing else touches them meanwhile.
    QtConcurrent::blockingMap(jobs, [this](const Job &job) { m_files[job.index] = pngBytes(job.image); });
}

// `index` must be below DemoPictures::count(); at() throws otherwise.
QByteArray PictureServer::pngFile(int index)
{
    QByteArray &file = m_files.at(std::size_t(index));
    if (file.isEmpty())
        file = pngBytes(DemoPictures::paint(index));
    return file;
}
