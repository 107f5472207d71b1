// The JACK servers that the tests start hold places in JACK's registry, of
// which a machine has only a few. A server killed by a test must not keep its
// place, and a start that finds no free place says so.
#include "tests/support/PrivateJackServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <unistd.h>

using namespace testsupport;

namespace {

// The places the registry holds for the named server.
QStringList placesOf(const QString& name)
{
    QStringList found;
    for (const QString& place : PrivateJackServer::registeredPlaces()) {
        const QStringList fields = place.split(' ');
        if (fields.size() >= 2 && fields[1] == name)
            found << place;
    }
    return found;
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0;
}

// Killed or stopped, again and again: no place stays taken, and the server
// can always be started again.
TEST(JackServerPlaces, AServerEndedHardGivesItsPlaceBack)
{
    ensureCoreApp();
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    for (int round = 0; round < 3; ++round) {
        for (int sig : {SIGKILL, SIGTERM}) {
            SCOPED_TRACE("round " + std::to_string(round) + (sig == SIGKILL ? ", killed" : ", stopped"));
            PrivateJackServer server(state.path() + "/jack", "places");
            ASSERT_TRUE(server.running()) << server.failure();
            const pid_t pid = pid_t(QString::fromLatin1(readFile(state.path() + "/jack/jackd.pid")).trimmed().toLong());
            // The registry is read as the server wrote it.
            EXPECT_EQ(placesOf(server.name()), QStringList{QString::number(pid) + " " + server.name()});

            ASSERT_TRUE(server.signal(sig));
            ASSERT_TRUE(waitUntil([&] { return processGone(pid); }, 30000));
            if (sig == SIGKILL) {
                EXPECT_EQ(placesOf(server.name()), QStringList{QString::number(pid) + " " + server.name() + " dead"});
            }
            EXPECT_TRUE(server.stop());
            EXPECT_TRUE(placesOf(server.name()).isEmpty());
        }
    }
}

// A registry file as JACK lays it out: six 32-bit header fields, the fifth
// the length of the header with its server places, then each place's pid and
// name ("jack-<uid>:<name>:").
QByteArray registryWith(const QList<QPair<pid_t, QByteArray>>& servers)
{
    constexpr int fieldsBytes = 24;
    constexpr int placeBytes = 264;
    constexpr int places = 8;
    QByteArray bytes(fieldsBytes + places * placeBytes + 4096, '\0');
    const qint32 headerBytes = fieldsBytes + places * placeBytes;
    std::memcpy(bytes.data() + 16, &headerBytes, 4);
    for (int i = 0; i < servers.size(); ++i) {
        char* place = bytes.data() + fieldsBytes + i * placeBytes;
        const qint32 pid = servers[i].first;
        std::memcpy(place, &pid, 4);
        const QByteArray name = "jack-0:" + servers[i].second + ":";
        std::memcpy(place + 4, name.constData(), size_t(name.size()));
    }
    return bytes;
}

int runScript(const QStringList& arguments, const QString& registry, QString* output)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MELORIA_JACK_REGISTRY", registry);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(PrivateJackServer::script(), arguments);
    if (!process.waitForFinished(60000))
        return -2;
    *output = QString::fromLocal8Bit(process.readAll());
    return process.exitCode();
}

// Every place taken by a server that runs (other programs' servers, which
// must be left alone): the start fails at once and names the cause and the
// places, instead of a bare failure of the server.
TEST(JackServerPlaces, AFullRegistryIsNamedAsTheCause)
{
    ensureCoreApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QList<QPair<pid_t, QByteArray>> servers;
    for (int i = 0; i < 8; ++i)
        servers.append({::getpid(), "someone-else-" + QByteArray::number(i)});
    const QString registry = dir.path() + "/registry";
    ASSERT_TRUE(writeFile(registry, registryWith(servers)));

    QString output;
    EXPECT_EQ(runScript({"start", "meloria-test-never", dir.path() + "/jack"}, registry, &output), 1);
    EXPECT_TRUE(output.contains("JACK has no free server place: 8 servers already registered")) << output.toStdString();
    EXPECT_TRUE(output.contains("someone-else-7 (pid " + QString::number(::getpid()) + ")")) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/jack/jackd.pid"));

    // The listing marks places whose server is gone.
    servers[3].first = 0x7ffffff0;
    ASSERT_TRUE(writeFile(registry, registryWith(servers)));
    ASSERT_EQ(runScript({"places", "-"}, registry, &output), 0);
    EXPECT_TRUE(output.contains(QString::number(0x7ffffff0) + " someone-else-3 dead")) << output.toStdString();
    EXPECT_EQ(output.count('\n'), 8) << output.toStdString();
}

} // namespace
