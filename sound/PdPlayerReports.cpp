#include "sound/PdPlayer.h"

#include "core/AudibleWindow.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <limits>

// ---------------------------------------------------------------------------
// The reports of the player. The audio thread writes them into the report
// ring, and the GUI thread emits them as the player's signals, in the order
// they were made. A thread that runs the player's buffers while it is the
// player's own thread (tests, tools) emits them at once instead.

bool PdPlayer::onOwnThread() const
{
    return QThread::currentThreadId() == mOwnerThread;
}

playerreports::SetSizes PdPlayer::setSizes() const
{
    playerreports::SetSizes sizes;
    sizes.mapped = mNoteMap.size();
    sizes.selected = std::size_t(mSelectedRatios.size());
    sizes.altered = std::size_t(mAlteredRatios.size());
    sizes.held = std::size_t(mHeldRatios.size());
    // Between a patch's close and the next open, the work lists hold the
    // cache's sounding and selected ratios.
    sizes.cachedSounding = std::size_t(mWorkRatiosA.size());
    sizes.cachedSelected = std::size_t(mWorkRatiosB.size());
    return sizes;
}

bool PdPlayer::reportsFit(const PdMessageBuffer::Chunk& chunk) const
{
    // On the player's own thread the reports are emitted at once.
    if (onOwnThread())
        return true;
    return playerreports::mostReportsOf(chunk.type, setSizes()) + REPORTS_OUTSIDE_RECORDS <= mReports.room();
}

void PdPlayer::report(const PlayerReport& report)
{
    if (onOwnThread()) {
        // What other threads reported before comes first.
        deliverReports();
        emitReport(report);
        return;
    }
    mReports.push(report);
    wakeReportReader();
}

void PdPlayer::wakeReportReader()
{
    // Within a buffer's events the GUI thread is woken once, when they are
    // done, so that it does not take the reports while the audio thread is
    // still at work.
    if (!mInBuffer)
        mReports.wakeReader();
}

template <typename List>
void PdPlayer::reportWithList(PlayerReport::Kind kind, QList<List>& waiting, const List& list)
{
    // The list waits beside the ring, and only when its record fits, so that
    // records and lists stay paired in their order. Lists come only with
    // patch changes and macro names, whose work allocates in any case.
    if (!mReports.hasRoom()) {
        mReports.countLost();
        wakeReportReader();
        return;
    }
    {
        QMutexLocker lock(&mReportListsLock);
        waiting.append(list);
    }
    mReports.push(PlayerReport::of(kind));
    wakeReportReader();
}

void PdPlayer::reportNames(const QStringList& names)
{
    if (onOwnThread()) {
        deliverReports();
        emit macroNamesReceived(names);
        return;
    }
    reportWithList(PlayerReport::MacroNamesReceived, mReportedNames, names);
}

void PdPlayer::reportValues(PlayerReport::Kind kind, const QList<float>& values)
{
    if (onOwnThread()) {
        deliverReports();
        if (kind == PlayerReport::MacroDefaultsReceived)
            emit macroDefaultsReceived(values);
        else
            emit setMacroSliders(values);
        return;
    }
    reportWithList(kind, mReportedValues, values);
}

void PdPlayer::deliverReports()
{
    // What waits now, and no more: reports that the audio thread makes
    // meanwhile wake the GUI thread again. The receivers are connected queued,
    // so a report costs the GUI thread here no more than posting it; they run
    // after the drain, in the order of the reports.
    PlayerReport report;
    for (std::size_t n = mReports.waiting(); n > 0 && mReports.pop(report); --n)
        emitReport(report);
    mReports.logLosses();
}

void PdPlayer::logCountedWarnings()
{
    deliverReports();
    logCounts(true);
}

bool PdPlayer::admitWarning(CountedWarning kind)
{
    QMutexLocker lock(&mWarningsLock);
    WarningLimiter& limiter = mWarnings[kind];
    const bool wasCounting = limiter.pending();
    if (limiter.admit(WarningLimiter::nowMs()))
        return true;
    // The first occurrence counted: its count is due in a while. The GUI
    // thread sets its timer (queued there too, after this lock is gone).
    if (!wasCounting)
        QMetaObject::invokeMethod(this, [this] { logCounts(false); }, Qt::QueuedConnection);
    return false;
}

void PdPlayer::logCounts(bool flush)
{
    static constexpr const char* COUNT_LINES[COUNTED_WARNINGS] = {
        "Node selection refused %1 more times",
        "Ignored %1 more transpositions from the instrument",
        "Ignored %1 more patch events from the instrument",
        "Ignored %1 more 1/1 frequencies from the instrument",
    };
    const qint64 now = WarningLimiter::nowMs();
    qint64 due = std::numeric_limits<qint64>::max();
    {
        QMutexLocker lock(&mWarningsLock);
        for (int kind = 0; kind < COUNTED_WARNINGS; ++kind) {
            WarningLimiter& limiter = mWarnings[kind];
            if (const quint64 count = limiter.takeSuppressed(now, flush))
                qWarning() << QString(COUNT_LINES[kind]).arg(count);
            if (limiter.pending())
                due = std::min(due, limiter.dueAt());
        }
    }
    if (due == std::numeric_limits<qint64>::max())
        mCountedWarningsTimer.stop();
    else
        mCountedWarningsTimer.start(int(std::clamp<qint64>(due - now, 0, WarningLimiter::INTERVAL_MS)));
}

void PdPlayer::warnSelectionRefused(const ArborRatio& r)
{
    if (admitWarning(SelectionWarning))
        qWarning() << QString("Node %1 not selected: at most %2 nodes keep values of their own; reset nodes to make "
                              "room")
                          .arg(r.toString())
                          .arg(NODE_TABLE_CAPACITY);
}

void PdPlayer::warnTranspositionRefused(const PlayerReport& report)
{
    // The window's own presses beyond the limit are only quicker than the
    // arbor's refusal; the instrument is told, within bounds.
    if (!report.flag || !admitWarning(TranspositionWarning))
        return;
    qWarning() << QString("Transposition from the instrument ignored: it would put the 1/1 at %1 Hz, and %2; the "
                          "transposition stays as it was")
                      .arg(double(report.value))
                      .arg(AudibleWindow::rule());
}

void PdPlayer::warnBaseFrequencyRefused(const PlayerReport& report)
{
    // Counted with the instrument's 1/1 frequencies that were refused before
    // they reached the ring.
    if (!admitWarning(BaseFrequencyWarning))
        return;
    qWarning() << QString("%1 Hz as the 1/1 frequency from the instrument ignored: with the transposition in force it "
                          "would put the central node at %2 Hz, and %3; the 1/1 keeps its frequency")
                      .arg(double(report.value))
                      .arg(double(report.ratio().frequencyAt(report.value)))
                      .arg(AudibleWindow::rule());
}

void PdPlayer::emitReport(const PlayerReport& report)
{
    switch (report.kind) {
    case PlayerReport::NoteToggled:
        emit noteToggled(report.ratio(), report.flag);
        return;
    case PlayerReport::NodeSelected:
        emit nodeSelected(report.ratio(), report.flag);
        return;
    case PlayerReport::NodeHold:
        emit nodeHold(report.ratio(), report.flag);
        return;
    case PlayerReport::NodeAltered:
        emit nodeAltered(report.ratio(), report.flag);
        return;
    case PlayerReport::RemoveNodeInStack:
        emit removeNodeInStack(report.ratio());
        return;
    case PlayerReport::NodesRecalled:
        emit nodesRecalled();
        return;
    case PlayerReport::Transposed:
        emit transposed(report.ratio(), report.number);
        return;
    case PlayerReport::VolumeChanged:
        emit volumeChanged(report.value);
        return;
    case PlayerReport::VoiceVolumeChanged:
        emit voiceVolumeChanged(report.value);
        return;
    case PlayerReport::BaseFrequencyChanged:
        emit baseFrequencyChanged(report.value);
        return;
    case PlayerReport::MonophonicChanged:
        emit monophonicChanged(report.flag);
        return;
    case PlayerReport::PrimeEnabledToggled:
        emit primeEnabledToggled(report.number, report.flag);
        return;
    case PlayerReport::MacroValueChanged:
        emit macroValueChanged(report.number, report.value);
        return;
    case PlayerReport::PatchDecRequested:
        emit patchDecRequested();
        return;
    case PlayerReport::PatchIncRequested:
        emit patchIncRequested();
        return;
    case PlayerReport::ResetGlissSliders:
        emit resetGlissSliders(short(report.number));
        return;
    case PlayerReport::TogglesDropped:
        qWarning() << "Command buffer full:" << report.number << "note toggles of the selected nodes dropped";
        return;
    case PlayerReport::SelectionRefused:
        warnSelectionRefused(report.ratio());
        return;
    case PlayerReport::TranspositionRefused:
        warnTranspositionRefused(report);
        return;
    case PlayerReport::BaseFrequencyRefused:
        warnBaseFrequencyRefused(report);
        return;
    case PlayerReport::MacroNamesReceived: {
        QStringList names;
        {
            QMutexLocker lock(&mReportListsLock);
            if (!mReportedNames.isEmpty())
                names = mReportedNames.takeFirst();
        }
        emit macroNamesReceived(names);
        return;
    }
    case PlayerReport::MacroDefaultsReceived:
    case PlayerReport::SetMacroSliders: {
        QList<float> values;
        {
            QMutexLocker lock(&mReportListsLock);
            if (!mReportedValues.isEmpty())
                values = mReportedValues.takeFirst();
        }
        if (report.kind == PlayerReport::MacroDefaultsReceived)
            emit macroDefaultsReceived(values);
        else
            emit setMacroSliders(values);
        return;
    }
    }
}
