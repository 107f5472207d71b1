#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// The thirteen notation graphics of the note cards, read once per arbor
// layer from the folder of the executable and shared by the cards of both
// card stacks of that layer. The bytes never change after loading; a file
// that cannot be read stays empty (with a critical log line) and its cards
// show nothing in its place.
//
// Threads: GUI thread only.
class SvgLoader
{
public:
    enum Graphic {
        TrebleClef = 0,
        BassClef,
        DoubleFlat,
        Flat,
        Sharp,
        DoubleSharp,
        NoteHead,
        SoundGrapeArrow,
        SoundGrapeArrowhead,
        SoundGrapeArrowUp,
        SoundGrapeArrowheadUp,
        SoundGrapeArrowDown,
        SoundGrapeArrowheadDown,
        GraphicCount,
    };

    // The file names, in index order.
    static const char* const FILE_NAMES[GraphicCount];

    // Loads all thirteen files.
    SvgLoader();

    // Replaces data by the whole file beside the executable; false (and a
    // critical log line naming the file) when it cannot be opened.
    static bool loadSvgFile(const QString& name, QByteArray& data);

    // The bytes of each graphic, by its index; read-only after loading.
    std::array<QByteArray, GraphicCount> mSvgData;
};
