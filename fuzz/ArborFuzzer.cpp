// The reader of "arbor_v2.json": whatever bytes the file holds, the arbor
// loads without a fault and builds its ball map, and the tree it then writes
// reads back to the same.
#include "fuzz/FuzzSupport.h"
#include "model/Arbor.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::writeDataFile("arbor_v2.json", data, size);
    Arbor arbor;
    // A file that does not parse stops the program's start; nothing follows.
    if (!arbor.init(nullptr))
        return 0;

    // Every ball of the map is found again under its own ratio.
    for (auto it = arbor.mBallMap.cbegin(); it != arbor.mBallMap.cend(); ++it) {
        if (arbor.ballFromRatio(it.key()) != it.value())
            fuzz::fail("arbor: a ball is not found under its ratio");
    }

    QJsonObject written;
    arbor.write(written);
    Arbor again;
    again.read(written);
    QJsonObject rewritten;
    again.write(rewritten);
    if (rewritten != written)
        fuzz::fail("arbor: the written tree reads back differently");
    if (again.mBallMap.size() != arbor.mBallMap.size())
        fuzz::fail("arbor: the written tree has another number of balls");
    return 0;
}
