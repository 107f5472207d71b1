// The macro names a voice patch answers: one text of names joined by ":",
// each name with an optional default in brackets, as "cutoff(0.5):res".
// Whatever the patch sends (it arrives as a C string), the player splits it
// without a fault into as many names as defaults, every default a number,
// and takes the defaults of its eight macros from it.
#include "fuzz/FuzzSupport.h"
#include "sound/PdPlayer.h"

#include <QByteArray>

#include <cmath>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::unique_ptr<PdPlayer> sPlayer = std::make_unique<PdPlayer>();
    // A C string ends at its first zero byte.
    const QByteArray text = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)) + '\0';

    QStringList names;
    QList<float> defaults;
    PdPlayer::parseMacroNames(QString::fromUtf8(text.constData()), names, defaults);
    if (names.size() != defaults.size() || names.isEmpty())
        fuzz::fail("macro names: names and defaults differ in number");
    for (float value : defaults) {
        if (!std::isfinite(value))
            fuzz::fail("macro names: a default that is no number");
    }

    // The player takes the defaults of its eight macros from the same text.
    sPlayer->onMacroNamesReceived(text.constData());
    return 0;
}
