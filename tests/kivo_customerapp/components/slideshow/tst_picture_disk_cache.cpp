#include "kivo_customerapp/components/slideshow/picture_disk_cache.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDiskCache>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// An entry as the network layer hands it to its cache.
QNetworkCacheMetaData entry(const QUrl &url, const QByteArray &contentType)
{
    QNetworkCacheMetaData metaData;
    metaData.setUrl(url);
    metaData.setSaveToDisk(true);
    metaData.setLastModified(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
    metaData.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(3600));
    metaData.setRawHeaders({{"Content-Type", contentType}, {"ETag", "\"v1\""}});
    metaData.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 200},
                            {QNetworkRequest::HttpReasonPhraseAttribute, QByteArray("OK")}});
    return metaData;
}

QByteArray contentOf(int i)
{
    return "picture " + QByteArray::number(i) + ' ' + QByteArray(512, char('a' + i % 26));
}

QByteArray readAll(QIODevice *device)
{
    const std::unique_ptr<QIODevice> owned(device);
    return owned ? owned->readAll() : QByteArray();
}

} // namespace

// The picture cache finds its entries on disk under the names and places the
// plain disk cache of the network layer gives them: these tests fail when a
// new Qt names or places them otherwise.
class TestPictureDiskCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsTheFilesOfThePlainCache_data();
    void findsTheFilesOfThePlainCache();
};

void TestPictureDiskCache::findsTheFilesOfThePlainCache_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QByteArray>("contentType"); // text is kept compressed

    QTest::addRow("plain") << QStringList{u"http://127.0.0.1:8080/picture.png"_s} << QByteArray("image/png");
    QTest::addRow("query") << QStringList{u"https://pictures.example/shop/a.jpg?w=1920&v=3"_s}
                           << QByteArray("image/jpeg");
    // Left out of the name by both.
    QTest::addRow("password and fragment") << QStringList{u"http://user:secret@shop.example/p.png#top"_s}
                                           << QByteArray("image/png");
    QTest::addRow("escaped and non-ASCII") << QStringList{u"http://shop.example/bilder/Gr%C3%BC%C3%9Fe 2.png"_s,
                                                          u"http://bäckerei.example/brot.png"_s}
                                           << QByteArray("image/png");
    QTest::addRow("compressed") << QStringList{u"http://shop.example/notice.txt"_s} << QByteArray("text/plain");
    // Enough names to fill every subfolder, with hashes of either sign.
    QStringList many;
    for (int i = 0; i < 64; ++i)
        many.append(u"http://shop.example:8%1/slides/%2.png"_s.arg(i % 3).arg(i));
    QTest::addRow("sixty-four addresses") << many << QByteArray("image/png");
}

void TestPictureDiskCache::findsTheFilesOfThePlainCache()
{
    QFETCH(QStringList, urls);
    QFETCH(QByteArray, contentType);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    {
        QNetworkDiskCache plain;
        plain.setCacheDirectory(folder.path());
        for (int i = 0; i < urls.size(); ++i) {
            QIODevice *device = plain.prepare(entry(QUrl(urls[i]), contentType));
            QVERIFY(device);
            device->write(contentOf(i));
            plain.insert(device);
        }
    }
    // The file the plain cache wrote for each address, as it reads them back.
    QHash<QUrl, QString> files;
    qint64 total = 0;
    QNetworkDiskCache reader;
    QDirIterator it(folder.path(), {u"*"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(reader.fileMetaData(path).url().adjusted(QUrl::RemovePassword | QUrl::RemoveFragment), path);
        total += QFileInfo(path).size();
    }
    QCOMPARE(files.size(), urls.size());

    PictureDiskCache disk;
    QVERIFY(disk.open(folder.path(), 1024 * 1024 * 1024));
    // The bound counts every one of them as the cache's own.
    QCOMPARE(disk.expire(), total);

    const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < urls.size(); ++i) {
        const QUrl url(urls[i]);
        const QString path = files.value(url.adjusted(QUrl::RemovePassword | QUrl::RemoveFragment));
        QVERIFY2(!path.isEmpty(), qPrintable(urls[i]));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
        file.close();

        // Checked, then used: the use touches that very file.
        QVERIFY2(disk.metaData(url).isValid(), qPrintable(urls[i]));
        QVERIFY(QFileInfo(path).lastModified() > longAgo.addDays(1));
        QCOMPARE(readAll(disk.data(url)), contentOf(i));
        // The plain cache still reads what was checked.
        QNetworkDiskCache plain;
        plain.setCacheDirectory(folder.path());
        QCOMPARE(readAll(plain.data(url)), contentOf(i));
    }

    // A damaged entry is dropped: that file, and no other.
    const QUrl damaged(urls.constLast());
    const QString damagedPath = files.value(damaged.adjusted(QUrl::RemovePassword | QUrl::RemoveFragment));
    QFile file(damagedPath);
    QVERIFY(file.resize(20)); // within the address that starts the entry
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^_dropDamaged\\(\\): Dropped the damaged copy on disk "_s));
    QVERIFY(!disk.metaData(damaged).isValid());
    QVERIFY(!QFileInfo::exists(damagedPath));
    for (const QString &path : std::as_const(files)) {
        if (path != damagedPath)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(TestPictureDiskCache)
#include "tst_picture_disk_cache.moc"
