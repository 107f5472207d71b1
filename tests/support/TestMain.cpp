#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

// Every test program starts with its own data and home folders, so a test
// never reads or writes the user's files even when run by hand.
int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + "/meloria-test-XXXXXX");
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    qputenv("HOME", (home.path() + "/home").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The JACK server that the test fixture starts for this build tree.
    if (qEnvironmentVariableIsEmpty("JACK_DEFAULT_SERVER"))
        qputenv("JACK_DEFAULT_SERVER", MELORIA_TEST_JACK_SERVER);
    qputenv("JACK_NO_AUDIO_RESERVATION", "1");
    qputenv("JACK_NO_START_SERVER", "1");
    // No test reaches the build's update feed, whatever the shell or the
    // build says: the override (updatenet::FEED_OVERRIDE_VARIABLE) is empty,
    // so there are no checks, and a test that checks names a feed of its own.
    // (setenv: this Qt's qputenv leaves the variable unset when the value is
    // empty, and the build's feed would count.)
    ::setenv("MELORIA_UPDATE_FEED", "", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
