#pragma once

#include "updater/UpdateNetwork.h"

#include <QByteArray>
#include <QString>

namespace testsupport {

// Points the program's update checks at a feed for the guard's life and puts
// the earlier setting back after it, so that no later test in the same
// process checks a feed whose server is gone. An empty URL turns the checks
// off. Plain http on loopback is accepted only while the feed is such a URL
// (updatenet::loopbackHttpAllowed).
class ScopedUpdateFeed
{
public:
    explicit ScopedUpdateFeed(const QString& url)
        : mWasSet(qEnvironmentVariableIsSet(updatenet::FEED_OVERRIDE_VARIABLE))
        , mOld(qgetenv(updatenet::FEED_OVERRIDE_VARIABLE))
    {
        qputenv(updatenet::FEED_OVERRIDE_VARIABLE, url.toUtf8());
    }
    ~ScopedUpdateFeed()
    {
        if (mWasSet)
            qputenv(updatenet::FEED_OVERRIDE_VARIABLE, mOld);
        else
            qunsetenv(updatenet::FEED_OVERRIDE_VARIABLE);
    }
    ScopedUpdateFeed(const ScopedUpdateFeed&) = delete;
    ScopedUpdateFeed& operator=(const ScopedUpdateFeed&) = delete;

private:
    bool mWasSet;
    QByteArray mOld;
};

} // namespace testsupport
