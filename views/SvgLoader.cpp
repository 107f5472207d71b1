/*
 * Reads each notation graphic's bytes once at construction, by enum index, from files beside the
 * executable.
 */
#include "views/SvgLoader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

// These must stay in the same order as the Graphic enum, because each name is read by that index.
const char* const SvgLoader::FILE_NAMES[GraphicCount] = {
    "trebleclef.svg",
    "bassclef.svg",
    "doubleflat.svg",
    "flat.svg",
    "sharp.svg",
    "doublesharp.svg",
    "note.svg",
    "soundgrape_arrow.svg",
    "soundgrape_arrowhead.svg",
    "soundgrape_arrow_45up.svg",
    "soundgrape_arrowhead_45up.svg",
    "soundgrape_arrow_45down.svg",
    "soundgrape_arrowhead_45down.svg",
};

SvgLoader::SvgLoader()
{
    for (int i = 0; i < GraphicCount; ++i)
        loadSvgFile(QString::fromLatin1(FILE_NAMES[i]), mSvgData[i]);
}

bool SvgLoader::loadSvgFile(const QString& name, QByteArray& data)
{
    QFile file(QCoreApplication::applicationDirPath() + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << QString("Failed to load %1.").arg(name);
        return false;
    }
    // A successful read replaces any earlier bytes; a failed open leaves data untouched.
    data = file.readAll();
    return true;
}
