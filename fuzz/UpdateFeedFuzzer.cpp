// The update feed reader: the input is the body of the feed, served over
// loopback HTTP to the update checker as the web server would serve it.
// Whatever the body, the check ends without a fault and within the time
// limit, says it finished exactly once, and announces an update only with a
// page or file that may be opened (https, or http on loopback under the feed
// override); its changelog, rendered for the update window, holds no table.
#include "fuzz/FuzzSupport.h"
#include "updater/ChangelogText.h"
#include "updater/UpdateNetwork.h"
#include "updater/Updater.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Answers every request on a loopback port with the body it holds.
class FeedServer : public QObject
{
public:
    FeedServer()
    {
        if (!mServer.listen(QHostAddress::LocalHost, 0))
            fuzz::fail("update feed: no loopback port for the feed server");
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = mServer.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    mRequest[socket] += socket->readAll();
                    if (!mRequest[socket].contains("\r\n\r\n"))
                        return;
                    mRequest.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(mBody.size()) + "\r\nConnection: close\r\n\r\n" + mBody);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return mServer.serverPort(); }
    void setBody(const QByteArray& body) { mBody = body; }

private:
    QTcpServer mServer;
    QByteArray mBody;
    QHash<QTcpSocket*, QByteArray> mRequest;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::unique_ptr<FeedServer> sServer = std::make_unique<FeedServer>();
    sServer->setBody(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString feed = QString("http://127.0.0.1:%1/downloads/updates.json").arg(sServer->port());
    // The feed override is what lets plain http on loopback through.
    static const bool sOverridden = qputenv(updatenet::FEED_OVERRIDE_VARIABLE, feed.toUtf8());
    Q_UNUSED(sOverridden);

    Updater updater;
    updater.setUrl(feed);
    updater.setPlatformKey("linux");
    updater.setModuleVersion("2.0.0");
    updater.setNotifyOnUpdate(false);
    int finished = 0;
    QEventLoop loop;
    QObject::connect(&updater, &Updater::checkingFinished, &loop, [&] {
        ++finished;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    updater.checkForUpdates();
    loop.exec();
    // Anything still queued for this check (a second report) arrives now.
    QCoreApplication::processEvents();

    if (finished != 1)
        fuzz::fail(finished == 0 ? "update feed: the check did not finish" : "update feed: finished twice");
    if (updater.getNetworkError())
        fuzz::fail("update feed: a served feed counted as a network error");
    if (changelog::toHtml(updater.changelog()).contains("<table", Qt::CaseInsensitive))
        fuzz::fail("update feed: the rendered changelog holds a table");
    if (updater.updateAvailable()) {
        const QString target = updater.openUrl().isEmpty() ? updater.downloadUrl() : updater.openUrl();
        if (!updatenet::isSafeUrl(QUrl(target)))
            fuzz::fail("update feed: an update announced with a target that may not be opened");
    }
    return 0;
}
