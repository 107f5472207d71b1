#include "sound/PdPlayer.h"

#include "core/Diagnostics.h"
#include "sound/PdPlayerOptions.h"

#include <QDebug>

#include <algorithm>
#include <iterator>

// ---------------------------------------------------------------------------
// Node events and glissando events (audio thread)

void PdPlayer::executeNodeEvent(const PdMessageBuffer::Chunk& chunk)
{
    switch (chunk.type) {
    case ArborEvent::DeselectAll:
        deselectAll();
        return;
    case ArborEvent::ResetSelectedNodes:
        resetSelectedNodes(false);
        return;
    case ArborEvent::ResetSelectedNodesDeselect:
        resetSelectedNodes(true);
        return;
    case ArborEvent::ResetAllNodes:
        resetAllNodes(false, false);
        return;
    case ArborEvent::ResetAllNodesDeselect:
        resetAllNodes(false, true);
        return;
    case ArborEvent::ResetAllNodesAndMacros:
        resetAllNodes(true, false);
        return;
    case ArborEvent::ResetAllNodesAndMacrosDeselect:
        resetAllNodes(true, true);
        return;
    case ArborEvent::ToggleAllSelected:
        toggleAllSelected();
        return;
    case ArborEvent::SelectAllSounding:
        selectAllSounding();
        return;
    case ArborEvent::HoldActive:
        nodesHoldActive(chunk.value == PlayerConstants::HOLD_ON);
        return;
    case ArborEvent::ToggleNodeSelect:
    case ArborEvent::ResetNode: {
        // The ratio is relative to the transposition: the player's own makes
        // it absolute. A record without a ratio is ignored.
        const ArborRatio r = chunk.ratio();
        if (r.isZero())
            return;
        ArborRatio::Fraction product;
        if (!ArborRatio::multiplyExact(r.mFraction, mTranspose.mFraction, product))
            return;
        ArborRatio a(product);
        if (chunk.type == ArborEvent::ToggleNodeSelect)
            nodeSelectToggleByRatio(a);
        else
            nodeResetOne(a, chunk.value != PlayerConstants::RESET_NODE_RESELECTS);
        return;
    }
    default:
        return;
    }
}

void PdPlayer::deselectAll()
{
    while (!mSelectedRatios.isEmpty()) {
        ArborRatio r = mSelectedRatios.first();
        nodeSelectToggleByRatio(r);
    }
}

void PdPlayer::executeGlissandoEvent(const PdMessageBuffer::Chunk& chunk)
{
    switch (chunk.type) {
    case ArborEvent::GlissOne:
        applyGlissandoOne(chunk.value);
        return;
    case ArborEvent::GlissTwo:
        applyGlissandoTwo(chunk.value);
        return;
    case ArborEvent::ResetGlissOneAllNodes:
        resetGlissandoAllNodes(1);
        return;
    case ArborEvent::ResetGlissTwoAllNodes:
        resetGlissandoAllNodes(2);
        return;
    case ArborEvent::ResetGlissAllNodes:
        resetGlissandoAllNodes(0);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Node parameters (audio thread)

void PdPlayer::nodeSelectToggleByRatio(ArborRatio& r)
{
    const ArborRatio ratio = r; // r may refer to an entry of the lists below
    if (mSelectedRatios.contains(ratio)) {
        NodeParams& p = nodeParams(ratio);
        for (int n = 0; n < MACROS; ++n)
            p.macros[n] += mCurrentParams.macros[n];
        p.glissOne += mCurrentParams.glissOne;
        p.glissTwo += mCurrentParams.glissTwo;
        mSelectedRatios.removeOne(ratio);
        report(PlayerReport::nodeSelected(ratio, false));
    } else {
        // The node lists have room for NODE_TABLE_CAPACITY nodes, made when
        // the player started: a new node beyond it is not selected, so that
        // they never grow here. The GUI thread warns of it.
        const bool altered = mAlteredRatios.contains(ratio);
        if ((!altered && std::size_t(mAlteredRatios.size()) >= NODE_TABLE_CAPACITY)
            || std::size_t(mSelectedRatios.size()) >= NODE_TABLE_CAPACITY) {
            report(PlayerReport::selectionRefused(ratio));
            return;
        }
        mSelectedRatios.append(ratio);
        if (!altered) {
            mAlteredRatios.append(ratio);
            report(PlayerReport::nodeAltered(ratio, true));
            NodeParams fresh;
            const NodeParams* start = mStartParams.find(ratio);
            const NodeParams& source = start ? *start : mCurrentParams;
            std::copy(std::begin(source.macros), std::end(source.macros), std::begin(fresh.macros));
            mNodeParams.insert(ratio, fresh);
        }
        NodeParams& p = nodeParams(ratio);
        for (int n = 0; n < MACROS; ++n)
            p.macros[n] -= mCurrentParams.macros[n];
        p.glissOne -= mCurrentParams.glissOne;
        p.glissTwo -= mCurrentParams.glissTwo;
        report(PlayerReport::nodeSelected(ratio, true));
    }
    MELORIA_TRACE << "Node selection toggled with ratio: " << ratio.toString();
}

void PdPlayer::setMacroValue(int n, float x)
{
    if (n < 1 || n > MACROS)
        return;
    // A macro is a position between 0 and 1, whoever sends it.
    x = pdplayer::clampUnit(x);
    mCurrentParams.macros[n - 1] = x;
    report(PlayerReport::macroValueChanged(n, x));
    for (const ArborRatio& r : std::as_const(mSelectedRatios)) {
        NodeParams& p = nodeParams(r);
        float h = p.macros[n - 1] + x;
        // At a bound the offset is re-based, so the node stays there and
        // follows the slider back from it.
        if (h >= 1.0f) {
            h = 1.0f;
            p.macros[n - 1] = 1.0f - x;
        } else if (h <= 0.0f) {
            h = 0.0f;
            p.macros[n - 1] = 0.0f - x;
        }
        const int slot = slotOf(r);
        if (slot >= 0)
            sendMacro(n, h, slot);
    }
}

void PdPlayer::applyGlissandoOne(float x)
{
    MELORIA_TRACE << "Apply gliss one" << x;
    mCurrentParams.glissOne = x;
    glissandoToNodes();
}

void PdPlayer::applyGlissandoTwo(float x)
{
    MELORIA_TRACE << "Apply gliss two" << x;
    mCurrentParams.glissTwo = x;
    glissandoToNodes();
}

void PdPlayer::glissandoToNodes()
{
    if (mSelectedRatios.isEmpty())
        return;
    const bool midi = portOpen();
    mInstructionVoices.resize(0);
    mInstructionValues1.resize(0);
    mInstructionValues2.resize(0);
    for (const ArborRatio& r : std::as_const(mSelectedRatios)) {
        const int slot = slotOf(r);
        if (slot < 0)
            continue;
        const NodeParams p = mNodeParams.value(r);
        const float f = frequencyOf(r) * glissandoOneMapping(mCurrentParams.glissOne + p.glissOne)
            * glissandoTwoMapping(mCurrentParams.glissTwo + p.glissTwo);
        sendPdVoiceMessage(Frequency, f, float(slot));
        if (midi) {
            mInstructionVoices.append(slot);
            mInstructionValues1.append(f);
            mInstructionValues2.append(-1.0f);
        }
    }
    if (midi && !mInstructionVoices.isEmpty())
        emit instructionsToInterface(PlayerConstants::INSTRUCTION_VOICE_GLIDE, mInstructionVoices,
                                     mInstructionValues1, mInstructionValues2);
}

void PdPlayer::copyRatios(const QList<ArborRatio>& from, QList<ArborRatio>& to)
{
    // Element by element into the reserved list: an assignment would share
    // the data and make the next change of either list allocate.
    to.resize(0);
    for (const ArborRatio& r : from)
        to.append(r);
}

void PdPlayer::nodeResetParameters(ArborRatio& r)
{
    const ArborRatio ratio = r;
    NodeParams& p = nodeParams(ratio);
    for (int i = 0; i < MACROS; ++i) {
        if (macroHasDefault(i))
            p.macros[i] = mDefaultParams.macros[i];
    }
    p.glissOne = mDefaultParams.glissOne;
    p.glissTwo = mDefaultParams.glissTwo;
    MELORIA_TRACE << "Node reset parameters: ratio, np0, np1: " << ratio.toString() << p.glissOne << p.glissTwo;
    report(PlayerReport::nodeAltered(ratio, false));
}

void PdPlayer::nodeResetGlissando(ArborRatio& r, short which)
{
    const ArborRatio ratio = r;
    float g1 = PlayerConstants::GLISSANDO_NEUTRAL;
    float g2 = PlayerConstants::GLISSANDO_NEUTRAL;
    if (which != 0) {
        const NodeParams p = mNodeParams.value(ratio);
        g1 = p.glissOne;
        g2 = p.glissTwo;
    }
    MELORIA_TRACE << "glissOne, glissTwo: " << g1 << g2;
    const int slot = slotOf(ratio);
    if (slot < 0)
        return;
    const float one = glissandoOneMapping(g1);
    const float two = glissandoTwoMapping(g2);
    const float f = frequencyOf(ratio) * one * two;
    MELORIA_TRACE << "Gliss reset applied: Mapping 1, 2, 1*2: " << one << two << one * two;
    sendPdVoiceMessage(Frequency, f, float(slot));
    if (portOpen())
        sendInstruction(PlayerConstants::INSTRUCTION_VOICE_GLIDE, slot, f, -1.0f);
}

void PdPlayer::nodeResetOne(ArborRatio& r, bool stayDeselected)
{
    ArborRatio ratio = r;
    const bool soft = pdplayer::softNodeResetOption();
    const bool mapped = mNoteMap.contains(ratio);

    if (!mAlteredRatios.contains(ratio)) {
        if (!mapped)
            return;
        if (soft) {
            noteOff(ratio);
            noteOn(ratio);
        } else {
            applyAllCurrentMacroValues(float(slotOf(ratio)));
            setStartParams(ratio);
        }
        return;
    }

    const bool selected = mSelectedRatios.contains(ratio);
    if (soft && mapped)
        noteOff(ratio);
    if (selected)
        nodeSelectToggleByRatio(ratio);
    nodeResetParameters(ratio);
    if (!soft && mapped) {
        nodeResetGlissando(ratio, 0);
        applyAllCurrentMacroValues(float(slotOf(ratio)));
        setStartParams(ratio);
    }
    mAlteredRatios.removeOne(ratio);
    if (selected && !stayDeselected)
        nodeSelectToggleByRatio(ratio);
    if (soft && mapped)
        noteOn(ratio);
}

void PdPlayer::resetSelectedNodes(bool stayDeselected)
{
    copyRatios(mSelectedRatios, mWorkRatiosB);
    for (qsizetype i = 0; i < mWorkRatiosB.size(); ++i) {
        ArborRatio r = mWorkRatiosB[i];
        nodeResetOne(r, stayDeselected);
    }
    mWorkRatiosB.resize(0);
}

void PdPlayer::resetAllNodes(bool macrosToDefaults, bool stayDeselected)
{
    // The sounding and the selected nodes are remembered, to be played and
    // selected again after the reset.
    const bool soft = pdplayer::softNodeResetOption();
    copySoundingRatios(mWorkRatiosA);
    copyRatios(mSelectedRatios, mWorkRatiosB);

    // A soft reset releases every note; every node is deselected.
    if (soft)
        allNotesOff(true);
    deselectAll();

    // Every altered node takes the defaults (and, in a hard reset, its
    // sounding voice the plain pitch) and becomes plain.
    for (qsizetype i = 0; i < mAlteredRatios.size(); ++i) {
        ArborRatio r = mAlteredRatios[i];
        if (!soft)
            nodeResetGlissando(r, 0);
        nodeResetParameters(r);
    }
    mAlteredRatios.resize(0);

    // The macros go back to the patch's defaults and the glissandi to
    // neutral. A default of -1 names no default: that macro keeps its value.
    if (macrosToDefaults) {
        for (int i = 0; i < MACROS; ++i) {
            if (macroHasDefault(i))
                setMacroValue(i + 1, mMacroDefaults[i]);
        }
        report(PlayerReport::resetGlissSliders(0));
        mCurrentParams.glissOne = PlayerConstants::GLISSANDO_NEUTRAL;
        mCurrentParams.glissTwo = PlayerConstants::GLISSANDO_NEUTRAL;
        for (int i = 0; i < MACROS; ++i) {
            if (macroHasDefault(i))
                mCurrentParams.macros[i] = mDefaultParams.macros[i];
        }
    }

    // The node records go (the table keeps its room); the remembered notes
    // play on with the current values, started again in a soft reset.
    mNodeParams.clear();
    for (const ArborRatio& r : std::as_const(mWorkRatiosA)) {
        if (soft) {
            noteOn(r);
        } else {
            const int slot = slotOf(r);
            if (slot >= 0)
                applyAllCurrentMacroValues(float(slot));
            setStartParams(r);
        }
    }

    // The remembered selection comes back as fresh altered nodes, unless the
    // reset leaves them deselected.
    if (!stayDeselected) {
        for (qsizetype i = 0; i < mWorkRatiosB.size(); ++i) {
            ArborRatio r = mWorkRatiosB[i];
            nodeSelectToggleByRatio(r);
        }
    }
    mWorkRatiosA.resize(0);
    mWorkRatiosB.resize(0);
}

void PdPlayer::resetGlissandoAllNodes(short which)
{
    MELORIA_TRACE << "Node reset: current0, current1: " << mCurrentParams.glissOne << mCurrentParams.glissTwo;
    report(PlayerReport::resetGlissSliders(which));

    copyRatios(mSelectedRatios, mWorkRatiosB);
    deselectAll();
    if (which == 0 || which == 1)
        mCurrentParams.glissOne = PlayerConstants::GLISSANDO_NEUTRAL;
    if (which == 0 || which == 2)
        mCurrentParams.glissTwo = PlayerConstants::GLISSANDO_NEUTRAL;

    for (qsizetype i = 0; i < mAlteredRatios.size(); ++i) {
        ArborRatio r = mAlteredRatios[i];
        NodeParams& p = nodeParams(r);
        if (which == 0 || which == 1)
            p.glissOne = PlayerConstants::GLISSANDO_NEUTRAL;
        if (which == 0 || which == 2)
            p.glissTwo = PlayerConstants::GLISSANDO_NEUTRAL;
        MELORIA_TRACE << "Node reset: ratio, np0, np1, default, current0, current1: " << r.toString() << p.glissOne
                      << p.glissTwo << PlayerConstants::GLISSANDO_NEUTRAL << mCurrentParams.glissOne
                      << mCurrentParams.glissTwo;
        nodeResetGlissando(r, which);
    }

    mGlissOneRange = pdplayer::glissOneRangeOption();
    mGlissTwoRange = pdplayer::glissTwoRangeOption();

    for (qsizetype i = 0; i < mWorkRatiosB.size(); ++i) {
        ArborRatio r = mWorkRatiosB[i];
        nodeSelectToggleByRatio(r);
    }
    mWorkRatiosB.resize(0);
}

void PdPlayer::selectAllSounding()
{
    copySoundingRatios(mWorkRatiosA);
    for (qsizetype i = 0; i < mWorkRatiosA.size(); ++i) {
        ArborRatio r = mWorkRatiosA[i];
        if (!mSelectedRatios.contains(r))
            nodeSelectToggleByRatio(r);
    }
    mWorkRatiosA.resize(0);
}

void PdPlayer::toggleAllSelected()
{
    // The toggles run in the GUI ring's next drain. The audio thread must not
    // log, so toggles that find the ring full are counted and the GUI thread
    // logs them.
    copyRatios(mSelectedRatios, mWorkRatiosB);
    int dropped = 0;
    for (const ArborRatio& r : std::as_const(mWorkRatiosB)) {
        const ArborNoteEvent toggle(r);
        if (!mGuiBuffer.queueEvent(&toggle, false))
            ++dropped;
    }
    mWorkRatiosB.resize(0);
    if (dropped > 0)
        report(PlayerReport::togglesDropped(dropped));
}

void PdPlayer::nodesHoldActive(bool on)
{
    for (const ArborRatio& r : std::as_const(mHeldRatios))
        report(PlayerReport::nodeHold(r, false));
    if (on) {
        copySoundingRatios(mHeldRatios);
        for (const ArborRatio& r : std::as_const(mHeldRatios))
            report(PlayerReport::nodeHold(r, true));
    } else {
        mHeldRatios.resize(0);
    }
    mHoldActive = on;
}

bool PdPlayer::macroHasDefault(int i) const
{
    // -1 names no default; the player holds eight macros.
    return i >= 0 && i < MACROS && i < mMacroDefaults.size() && mMacroDefaults[i] != -1.0f;
}

void PdPlayer::setMacroDefaultValues()
{
    const bool maintain = pdplayer::maintainMacroParametersOption();
    for (int i = 0; i < MACROS; ++i) {
        // A macro without a default keeps what it had.
        if (!macroHasDefault(i))
            continue;
        const float value = mMacroDefaults[i];
        mDefaultParams.macros[i] = value;
        if (!maintain)
            mCurrentParams.macros[i] = value;
        MELORIA_TRACE << "Macro " << (i < mMacroNames.size() ? mMacroNames[i] : QString()) << ": default set to"
                      << value;
    }
}
