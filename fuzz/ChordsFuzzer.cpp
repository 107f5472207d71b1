// The reader of chord files (the chord auto-save and the presets): whatever
// bytes a file holds, reading it ends without a fault, a failed read leaves
// no chords, and chords that were read are saved and read back unchanged.
#include "fuzz/FuzzSupport.h"
#include "model/SaveAndLoad.h"
#include "model/StoreAndRecall.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr int count = StoreAndRecall::MAX_SLOT + 1;
    fuzz::writeDataFile("chords.qmch", data, size);
    QDir file(fuzz::dataFolder() + "/chords.qmch");
    SaveAndLoad files;
    QHash<int, QList<ArborRatio>> storage;
    if (!files.getDataFromFile(&file, &storage, count)) {
        if (!storage.isEmpty())
            fuzz::fail("chords: a failed read kept chords");
        return 0;
    }
    for (auto it = storage.cbegin(); it != storage.cend(); ++it) {
        if (it.key() < 1 || it.key() >= count)
            fuzz::fail("chords: a chord outside the slots");
        if (it.value().size() > StoreAndRecall::MAX_CHORD_RATIOS)
            fuzz::fail("chords: a chord longer than the memory holds");
    }

    QDir copy(fuzz::dataFolder() + "/copy.qmch");
    if (!files.saveDataToFile(&copy, &storage, count))
        fuzz::fail("chords: chords that were read cannot be saved");
    QHash<int, QList<ArborRatio>> back;
    if (!files.getDataFromFile(&copy, &back, count))
        fuzz::fail("chords: saved chords cannot be read back");
    if (back != storage)
        fuzz::fail("chords: saved chords read back differently");
    return 0;
}
