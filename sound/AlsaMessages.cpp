/*
 * Routes the ALSA library's error messages into Qt debug output while instances live: the first
 * instance installs the handler and the last one to go removes it.
 */
#include "sound/AlsaMessages.h"

#include <QDebug>

#ifdef MELORIA_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

namespace {

// Living instances; the handler changes only on 0 to 1 and 1 to 0.
int sDepth = 0;

extern "C" void alsaErrorToDebug(const char* file, int line, const char* function, int error, const char* format,
                                 ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // A longer message is cut to 511 characters.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // A nonzero error adds the library's text for that code.
    if (error != 0)
        qDebug() << AlsaMessagesToDebug::prefix() << file << line << function << text << snd_strerror(error);
    else
        qDebug() << AlsaMessagesToDebug::prefix() << file << line << function << text;
}

} // namespace

AlsaMessagesToDebug::AlsaMessagesToDebug()
{
    if (sDepth++ == 0)
        snd_lib_error_set_handler(&alsaErrorToDebug);
}

AlsaMessagesToDebug::~AlsaMessagesToDebug()
{
    if (--sDepth == 0)
        snd_lib_error_set_handler(nullptr);
}

#else

AlsaMessagesToDebug::AlsaMessagesToDebug() = default;
AlsaMessagesToDebug::~AlsaMessagesToDebug() = default;

#endif
