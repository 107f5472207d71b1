/*
 * Saves and restores the player's patch state (sounding notes, selected ratios, glissando values
 * and, when the maintain-macro option is on, macro values) and parses the macro names the patch
 * sends. writeToCache fills the two work lists and the cached parameters. readFromCache replays
 * them through noteOn and nodeSelectToggleByRatio, then empties the lists, so each read undoes one
 * write.
 */
#include "sound/PdPlayer.h"

#include "core/Diagnostics.h"
#include "sound/PdPlayerOptions.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <iterator>

// ---------------------------------------------------------------------------
// Patch state cache and macro names (audio thread)

void PdPlayer::writeToCache()
{
    copySoundingRatios(mWorkRatiosA);
    copyRatios(mSelectedRatios, mWorkRatiosB);
    mCachedParams.glissOne = mCurrentParams.glissOne;
    mCachedParams.glissTwo = mCurrentParams.glissTwo;
    if (pdplayer::maintainMacroParametersOption())
        std::copy(std::begin(mCurrentParams.macros), std::end(mCurrentParams.macros),
                  std::begin(mCachedParams.macros));
}

void PdPlayer::readFromCache()
{
    mCurrentParams.glissOne = mCachedParams.glissOne;
    mCurrentParams.glissTwo = mCachedParams.glissTwo;
    if (pdplayer::maintainMacroParametersOption())
        reportValues(PlayerReport::SetMacroSliders,
                     QList<float>(std::begin(mCachedParams.macros), std::end(mCachedParams.macros)));
    // Notes start again before the selection toggles are replayed.
    for (qsizetype i = 0; i < mWorkRatiosA.size(); ++i)
        noteOn(mWorkRatiosA[i]);
    for (qsizetype i = 0; i < mWorkRatiosB.size(); ++i) {
        ArborRatio r = mWorkRatiosB[i];
        nodeSelectToggleByRatio(r);
    }
    // Emptied so that a second read replays nothing.
    mWorkRatiosA.resize(0);
    mWorkRatiosB.resize(0);
}

void PdPlayer::parseMacroNames(const QString& text, QStringList& names, QList<float>& defaults)
{
    // Empty parts are kept so each name stays at its colon-separated position.
    names = text.split(':', Qt::KeepEmptyParts);
    defaults.clear();
    for (QString& name : names) {
        const qsizetype open = name.indexOf('(');
        const qsizetype close = name.indexOf(')');
        // A name without a well-formed "(...)" stays whole with default -1, e.g. "Gain" gives -1,
        // while "Cutoff(0.5)" gives "Cutoff" and 0.5.
        if (open < 0 || close <= open) {
            defaults.append(-1.0f);
            continue;
        }
        bool ok = false;
        const float value = name.mid(open + 1, close - open - 1).toFloat(&ok);
        // An unparsable or non-finite default becomes 0.
        defaults.append(ok && std::isfinite(value) ? value : 0.0f);
        name.truncate(open);
    }
}

void PdPlayer::onMacroNamesReceived(const char* text)
{
    const QString names = QString::fromUtf8(text);
    MELORIA_TRACE << "Received macro names:" << names;
    parseMacroNames(names, mMacroNames, mMacroDefaults);
    setMacroDefaultValues();
    reportNames(mMacroNames);
    reportValues(PlayerReport::MacroDefaultsReceived, mMacroDefaults);
}
