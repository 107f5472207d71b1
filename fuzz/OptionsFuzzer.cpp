// The reader of "options.json": whatever bytes the file holds, the settings
// load without a fault, and what they then write reads back to the same.
#include "core/Settings.h"
#include "fuzz/FuzzSupport.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::writeDataFile("options.json", data, size);
    Settings settings;
    settings.init();

    QJsonObject written;
    settings.write(written);
    Settings again;
    again.read(written);
    QJsonObject rewritten;
    again.write(rewritten);
    if (rewritten != written)
        fuzz::fail("options: the written options read back differently");
    return 0;
}
