/*
 * Takes one update download through the states Downloading, Complete, Cancelled and Failed.
 * startDownload checks the URL, the folder and a free name, opens a new partial file and starts a
 * SafeRequest. The request's readyRead, progress and finished signals stream the data into that
 * file and then complete it. finished checks the failure and the length, renames the partial file
 * to a free final name and offers to install it. The texts and progress numbers are kept for the
 * window, which reads them on changed(); visibilityChanged shows or hides it. An optional prompter
 * asks the user, and refusing a mandatory update quits the program.
 */
#include "updater/UpdateDownload.h"

#include "updater/UpdateNetwork.h"
#include "updater/UpdatePrompter.h"

#include <QDebug>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTextBoundaryFinder>

namespace {

// Free names tried before giving up.
constexpr int MAX_NAME_ATTEMPTS = 1000;

// QFileInfo::exists follows links, so a dangling link reports false; isSymLink still counts it as
// taken.
bool taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// File name limits are counted in UTF-8 bytes, not in QChars.
qsizetype utf8Bytes(QStringView text)
{
    return text.toUtf8().size();
}

// The longest start of the text that ends on a boundary of the kind (whole
// characters as the reader sees them, or whole code points) and whose size,
// the sum of sizeOf over its pieces, is at most max.
template <typename SizeOf>
QString cutAtBoundary(const QString& text, qsizetype max, QTextBoundaryFinder::BoundaryType kind, SizeOf sizeOf)
{
    QTextBoundaryFinder boundaries(kind, text);
    qsizetype kept = 0;
    qsizetype size = 0;
    // Each step adds the size of the piece since the last kept boundary. The loop stops at the
    // first piece that goes over max. Example: "aé" with max 2 gives 1 byte for "a" and then 3 in
    // total with "é", so "a" is kept.
    for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
        size += sizeOf(QStringView(text).mid(kept, next - kept));
        if (size > max)
            break;
        kept = next;
    }
    return text.left(kept);
}

// The longest start of the text of at most maxBytes bytes in UTF-8 that ends
// on a boundary of the kind.
QString cutToBytes(const QString& text, qsizetype maxBytes, QTextBoundaryFinder::BoundaryType kind)
{
    return cutAtBoundary(text, maxBytes, kind, utf8Bytes);
}

// The start of the text of at most maxBytes bytes, cut between characters;
// a single character longer than that (a letter with many marks) is cut
// between its code points, never inside a surrogate pair.
QString cutName(const QString& text, qsizetype maxBytes)
{
    QString cut = cutToBytes(text, maxBytes, QTextBoundaryFinder::Grapheme);
    // An empty cut means that the first character alone is over maxBytes (or that the text is
    // empty).
    if (cut.isEmpty()) {
        QString points;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A high surrogate is taken together with its successor, so a pair is never split.
            const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            // The whole prefix is measured again each time; the loop stops at the first code point
            // that would go over the limit.
            if (utf8Bytes(QStringView(text).left(i + width)) > maxBytes)
                break;
            points = text.left(i + width);
            i += width - 1;
        }
        cut = points;
    }
    return cut;
}

// The reason as the window shows it: whole up to MAX_SHOWN_REASON_LENGTH
// characters; a longer one is cut there, between characters as the reader
// sees them, and ends with an ellipsis.
QString shownReason(const QString& reason)
{
    // The lambda counts UTF-16 units, so at most MAX_SHOWN_REASON_LENGTH units stay before the
    // ellipsis.
    if (reason.size() <= UpdateDownload::MAX_SHOWN_REASON_LENGTH)
        return reason;
    return cutAtBoundary(reason, UpdateDownload::MAX_SHOWN_REASON_LENGTH, QTextBoundaryFinder::Grapheme,
                         [](QStringView piece) { return piece.size(); })
        + QChar(0x2026);
}

QString withoutLeadingDots(const QString& text)
{
    // Every leading dot goes: "..setup" becomes "setup", and "." or ".." become empty.
    qsizetype firstKept = 0;
    while (firstKept < text.size() && text.at(firstKept) == '.')
        ++firstKept;
    return text.mid(firstKept);
}

} // namespace

UpdateDownload::UpdateDownload(QObject* parent)
    : QObject(parent)
    , mDownloadDir(QDir::homePath() + "/Downloads/")
    , mManager(new QNetworkAccessManager(this))
    , mTransferTimeoutMs(updatenet::DOWNLOAD_TRANSFER_TIMEOUT_MS)
    , mMaxBytes(updatenet::MAX_DOWNLOAD_BYTES)
    , mMinBytesPerSecond(updatenet::MIN_DOWNLOAD_BYTES_PER_SECOND)
    , mRateWindowMs(updatenet::DOWNLOAD_RATE_WINDOW_MS)
    , mDownloadText(tr("Downloading updates"))
    , mTimeText(tr("Time remaining: 0 minutes"))
    , mStopText(tr("Stop"))
{
}

UpdateDownload::~UpdateDownload()
{
    // A download still running when the program ends is not complete.
    if (mState == State::Downloading) {
        // The connection is dropped first, then only the partial file this download created is
        // removed; a completed file is left alone.
        dropReply();
        removePartFile();
    }
}

void UpdateDownload::setDownloadDir(const QString& path)
{
    // Paths are compared in absolute form, so the same folder given in another form keeps the
    // current path.
    if (QDir(path).absolutePath() != mDownloadDir.absolutePath())
        mDownloadDir.setPath(path);
}

QString UpdateDownload::partFilePath() const
{
    // Derived from the current mFileName: completeFile reads this path before it changes the name.
    return mDownloadDir.absoluteFilePath(mFileName + PART_FILE_SUFFIX);
}

void UpdateDownload::setFileName(const QString& file)
{
    mFileName = safeFileName(file);
}

QString UpdateDownload::safeFileName(const QString& name)
{
    QString safe;
    safe.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A valid pair is copied whole; its UTF-8 form is four bytes.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            safe.append(c);
            safe.append(name.at(++i));
            continue;
        }
        // Half a pair has no UTF-8 form, and no file system name.
        if (c.isSurrogate() || c == '/' || c == '\\' || c.category() == QChar::Other_Control)
            continue;
        safe.append(c);
    }
    // Dots are stripped again after the cut. Example: if the head is cut to nothing, ".exe"
    // remains and becomes "exe".
    safe = withoutLeadingDots(safe);
    if (utf8Bytes(safe) > MAX_FILE_NAME_BYTES) {
        const QString suffix = QFileInfo(safe).suffix();
        // A suffix of half the limit or more is not kept apart; it is cut along with the rest.
        const QString tail = !suffix.isEmpty() && utf8Bytes(suffix) + 1 < MAX_FILE_NAME_BYTES / 2 ? "." + suffix
                                                                                                 : QString();
        const QString head = safe.left(safe.size() - tail.size());
        safe = withoutLeadingDots(cutName(head, MAX_FILE_NAME_BYTES - utf8Bytes(tail)) + tail);
    }
    // Example: "..." or a name of blanks becomes empty here, so the fallback name is used.
    if (safe.trimmed().isEmpty())
        return QString::fromLatin1(FALLBACK_FILE_NAME);
    return safe;
}

QString UpdateDownload::freeFileName(const QDir& dir, const QString& name)
{
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix();
    // Round 0 tries the name itself. "archive.tar.gz" then gives "archive.tar (1).gz"; a name
    // without a base or a suffix gives "setup (1)".
    for (int n = 0; n < MAX_NAME_ATTEMPTS; ++n) {
        QString candidate = name;
        if (n > 0)
            candidate = suffix.isEmpty() || base.isEmpty() ? QString("%1 (%2)").arg(name).arg(n)
                                                           : QString("%1 (%2).%3").arg(base).arg(n).arg(suffix);
        const QString path = dir.absoluteFilePath(candidate);
        // The name and its partial file must both be free: the partial file is opened NewOnly and
        // later renamed to the name.
        if (!taken(path) && !taken(path + PART_FILE_SUFFIX))
            return candidate;
    }
    // Empty after MAX_NAME_ATTEMPTS taken names; both callers treat that as a failure.
    return QString();
}

QString UpdateDownload::sizeText(qint64 bytes)
{
    // Integer division truncates: 1536 bytes shows as "1 KB", and 2 097 151 bytes as "1 MB".
    if (bytes < 1024)
        return tr("%1 bytes").arg(bytes);
    if (bytes < 1048576)
        return tr("%1 KB").arg(bytes / 1024);
    return tr("%1 MB").arg(bytes / 1048576);
}

QString UpdateDownload::remainingText(qint64 seconds)
{
    // Rounded half up: 7201 s is 2.0003 hours, which gives "about 2 hours". 7200 s falls through
    // to 120 minutes.
    if (seconds > 7200) {
        const qint64 hours = qint64(double(seconds) / 3600 + 0.5);
        return hours < 2 ? tr("about one hour") : tr("about %1 hours").arg(hours);
    }
    if (seconds > 60) {
        const qint64 minutes = qint64(double(seconds) / 60 + 0.5);
        return minutes < 2 ? tr("1 minute") : tr("%1 minutes").arg(minutes);
    }
    // 0 or 1 seconds both read "1 second".
    const qint64 whole = qint64(double(seconds) + 0.5);
    return whole < 2 ? tr("1 second") : tr("%1 seconds").arg(whole);
}

QString UpdateDownload::timeRemaining(qint64 received, qint64 total, qint64 elapsedSeconds)
{
    // During the first second there is no estimate; the caller then keeps the text it has.
    if (elapsedSeconds <= 0)
        return QString();
    // The rate is the average since the start, in whole bytes per second. Example: 500 000 bytes
    // in 10 s is 50 000 B/s, and with a total of 2 000 000 the remaining 1 500 000 give "30
    // seconds".
    const qint64 rate = received / elapsedSeconds;
    if (rate <= 0)
        return QString();
    // qMax keeps the remaining time at zero when more arrives than was announced.
    const qint64 remaining = qMax(qint64(0), total - received) / rate;
    return tr("Time remaining") + ": " + remainingText(remaining);
}

void UpdateDownload::startDownload(const QUrl& url)
{
    if (mState == State::Downloading) {
        qWarning() << "Update download restarted; the running one is abandoned.";
        dropReply();
        removePartFile();
    }

    mState = State::Downloading;
    mCancelled = false;
    mWritten = 0;
    // -1 means that no length has been announced yet.
    mAnnounced = -1;
    mFilePath.clear();
    mProgressMaximum = 100;
    mProgressValue = 0;
    mStopText = tr("Stop");
    mDownloadText = tr("Downloading updates");
    mTimeText = tr("Time remaining") + ": " + tr("unknown");
    if (mFileName.isEmpty())
        mFileName = QString::fromLatin1(FALLBACK_FILE_NAME);
    // The window is shown before the checks, so a failure below appears in it.
    emit changed();
    setWindowVisible(true);

    if (!updatenet::isSafeUrl(url)) {
        fail(tr("The update can only be downloaded over https."));
        qWarning() << "Refused to download an update from" << url.toString();
        return;
    }
    // mkpath also creates missing parent folders.
    if (!mDownloadDir.exists() && !QDir().mkpath(mDownloadDir.absolutePath())) {
        fail(tr("The folder %1 cannot be created.").arg(mDownloadDir.absolutePath()));
        return;
    }
    const QString name = freeFileName(mDownloadDir, mFileName);
    if (name.isEmpty()) {
        fail(tr("No free file name for %1 in %2.").arg(mFileName, mDownloadDir.absolutePath()));
        return;
    }
    mFileName = name;
    // The name has no separators, so the file lies in the folder; checked
    // once more before anything is written.
    if (QFileInfo(partFilePath()).absolutePath() != mDownloadDir.absolutePath()) {
        fail(tr("The file name %1 leaves the download folder.").arg(mFileName));
        return;
    }
    mPartFile.setFileName(partFilePath());
    // Unbuffered: every chunk is on disk when write() returns, or the
    // download fails right there.
    if (!mPartFile.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        fail(tr("The file %1 cannot be written: %2").arg(partFilePath(), mPartFile.errorString()));
        return;
    }
    // Set only after a successful open; removePartFile deletes nothing without it.
    mPartFileCreated = true;

    mRequest = new SafeRequest(mManager, url, mUserAgentString, mTransferTimeoutMs, this);
    mRequest->setMaxBytes(mMaxBytes);
    mRequest->setMinimumRate(mMinBytesPerSecond, mRateWindowMs);
    mRequest->setRequireCheckableEnd(true);
    // Each chunk is written as it arrives; updateProgress also drains pending data.
    connect(mRequest, &SafeRequest::readyRead, this, &UpdateDownload::saveFile);
    connect(mRequest, &SafeRequest::downloadProgress, this, &UpdateDownload::updateProgress);
    connect(mRequest, &SafeRequest::finished, this, &UpdateDownload::finished);
    // The clock gives timeRemaining its elapsed seconds.
    mClock.start();
    qWarning() << "Downloading update" << url.toString() << "to" << partFilePath();
}

void UpdateDownload::updateProgress(qint64 received, qint64 total)
{
    if (mState != State::Downloading)
        return;
    // Below 1, the length is unknown: a range of 0 to 0 turns the progress bar into a busy
    // indicator.
    if (total >= 1) {
        mAnnounced = total;
        mProgressMaximum = 100;
        // Example: 512 KB of 2 MB gives 25.
        mProgressValue = int(qBound(qint64(0), received * 100 / total, qint64(100)));
        mDownloadText = tr("Downloading updates") + " (" + sizeText(received) + " " + tr("of") + " " +
                        sizeText(total) + ")";
        const QString time = timeRemaining(received, total, mClock.elapsed() / 1000);
        if (!time.isEmpty())
            mTimeText = time;
    } else {
        mProgressMaximum = 0;
        mProgressValue = -1;
        mDownloadText = tr("Downloading Updates") + "...";
        mTimeText = QString("%1: %2").arg(tr("Time Remaining"), tr("Unknown"));
    }
    emit changed();
    saveFile();
}

void UpdateDownload::saveFile()
{
    if (mState != State::Downloading || !mRequest || !mPartFile.isOpen())
        return;
    const QByteArray data = mRequest->readAll();
    if (data.isEmpty())
        return;
    const qint64 written = mPartFile.write(data);
    // Being unbuffered, a short write is a failure right there.
    if (written != data.size()) {
        fail(tr("The file %1 cannot be written: %2").arg(partFilePath(), mPartFile.errorString()));
        return;
    }
    mWritten += written;
}

void UpdateDownload::finished()
{
    SafeRequest* request = mRequest;
    // A finished signal from a request that was already dropped or replaced is ignored.
    if (!request || sender() != request || mState != State::Downloading)
        return;
    // The last chunk is written before the checks; a write failure there has already moved the
    // state to Failed.
    saveFile();
    if (mState != State::Downloading)
        return;
    if (mCancelled) {
        // The partial file stays where it is.
        mPartFile.close();
        mRequest = nullptr;
        request->deleteLater();
        mState = State::Cancelled;
        qWarning() << "Update download cancelled; the partial file" << partFilePath() << "is kept.";
        return;
    }
    if (!request->failure().isEmpty()) {
        fail(request->failure());
        return;
    }
    // The reply's length takes the place of the one from the progress signals. Example: 990 bytes
    // written against 1000 fails; with no length ever known, the check is skipped.
    if (request->contentLength() >= 0)
        mAnnounced = request->contentLength();
    if (mAnnounced >= 0 && mWritten != mAnnounced) {
        fail(tr("The download ended after %1 of %2 bytes.").arg(mWritten).arg(mAnnounced));
        return;
    }
    // completeFile reports its own failure through fail().
    if (!completeFile())
        return;

    mState = State::Complete;
    mRequest = nullptr;
    request->deleteLater();
    qWarning() << "Update downloaded to" << mFilePath;
    // Listeners get the final path before the install prompt.
    emit downloadFinished(mUrlId, mFilePath);
    installUpdate();
    setWindowVisible(false);
}

bool UpdateDownload::completeFile()
{
    mPartFile.close();
    if (mPartFile.error() != QFileDevice::NoError) {
        fail(tr("The file %1 cannot be written: %2").arg(partFilePath(), mPartFile.errorString()));
        return false;
    }
    // The final name was free when the download started; should a file of
    // that name have appeared since, the next free name is taken. A rename
    // never replaces an existing file.
    const QString part = partFilePath();
    // QFile::rename does not replace a file, so a name taken in between makes the rename fail, and
    // the next round looks for another free name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString name = mFileName;
        if (taken(mDownloadDir.absoluteFilePath(name)))
            name = freeFileName(mDownloadDir, mFileName);
        if (name.isEmpty())
            break;
        const QString target = mDownloadDir.absoluteFilePath(name);
        if (QFile::rename(part, target)) {
            mFilePath = target;
            mFileName = name;
            // Cleared so that removePartFile no longer touches the renamed file.
            mPartFileCreated = false;
            return true;
        }
    }
    fail(tr("The file %1 cannot be renamed.").arg(part));
    return false;
}

void UpdateDownload::cancelDownload()
{
    // Outside a download the button means Close: it hides the window and, for a mandatory update,
    // quits.
    if (mState != State::Downloading) {
        setWindowVisible(false);
        quitIfMandatory();
        return;
    }
    // Without a prompter the download is cancelled without asking.
    if (mPrompter && !mPrompter->askToCancelDownload(mMandatoryUpdate))
        return;
    // The answer came from a nested event loop: the download may have ended
    // meanwhile, and then there is nothing left to cancel.
    setWindowVisible(false);
    // The state is checked again after the nested loop; the cancel is completed in finished(),
    // which sees mCancelled and keeps the partial file.
    if (mState == State::Downloading && mRequest) {
        mCancelled = true;
        mRequest->refuse(tr("Cancelled"));
    }
    quitIfMandatory();
}

void UpdateDownload::installUpdate()
{
    // Only a completed download can be installed; the window also calls this for its Open button.
    if (mState != State::Complete)
        return;
    mStopText = tr("Close");
    mDownloadText = tr("Download complete!");
    mTimeText = tr("The installer will open separately") + "...";
    emit changed();

    // Yes opens the file. No offers the Open button, and for a mandatory update it quits.
    if (mPrompter && mPrompter->askToOpenDownload(mMandatoryUpdate)) {
        openDownload();
        return;
    }
    quitIfMandatory();
    mOpenOffered = true;
    mTimeText = tr("Click the \"Open\" button to apply the update");
    emit changed();
}

void UpdateDownload::openDownload()
{
    // The file may have been moved or deleted since it was renamed.
    if (mState != State::Complete || mFilePath.isEmpty() || !QFileInfo(mFilePath).isFile()) {
        qWarning() << "The downloaded update is missing:" << mFilePath;
        if (mPrompter)
            mPrompter->tellDownloadMissing(this);
        return;
    }
    // Without a prompter nothing is opened.
    if (mPrompter && !mPrompter->openUrl(QUrl::fromLocalFile(mFilePath)))
        qWarning() << "The desktop could not open" << mFilePath;
}

void UpdateDownload::fail(const QString& reason)
{
    qWarning() << "Update download failed:" << reason;
    // The reply is dropped and the file closed before the partial file is deleted.
    dropReply();
    removePartFile();
    mState = State::Failed;
    // The bar stops: no busy indicator beside a failure.
    mProgressMaximum = 100;
    mProgressValue = 0;
    mDownloadText = tr("Download failed");
    // Shortened so that a long reason keeps to a bounded size in the window.
    mTimeText = shownReason(reason);
    mStopText = tr("Close");
    emit changed();
}

void UpdateDownload::dropReply()
{
    if (SafeRequest* request = mRequest) {
        mRequest = nullptr;
        // Disconnected first, so the refused request's later signals no longer reach saveFile or
        // finished.
        request->disconnect(this);
        request->refuse(tr("Abandoned"));
        // This may run inside the request's own finished() signal.
        request->deleteLater();
    }
    if (mPartFile.isOpen())
        mPartFile.close();
}

void UpdateDownload::removePartFile()
{
    // Only the partial file that this download created itself.
    if (mPartFileCreated) {
        // Cleared before the removal, so a second call deletes nothing.
        mPartFileCreated = false;
        if (mPartFile.isOpen())
            mPartFile.close();
        QFile::remove(mPartFile.fileName());
    }
}

void UpdateDownload::setWindowVisible(bool visible)
{
    // The flag is stored before the signal, so receivers see the new state.
    mWindowVisible = visible;
    emit visibilityChanged(visible);
}

void UpdateDownload::quitIfMandatory()
{
    if (!mMandatoryUpdate)
        return;
    qWarning() << "A mandatory update was refused; the program quits.";
    // Without a prompter the program does not quit; only the warning is written.
    if (mPrompter)
        mPrompter->quitApplication();
}
