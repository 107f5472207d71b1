#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class SafeRequest;
class UpdatePrompter;

// Downloads an accepted update into the user's "Downloads" folder and keeps
// what its window (Downloader) shows: the texts of the download and time
// labels, the progress bar, the text of the Stop button, whether the Open
// button is offered and whether the window is to be seen. It holds no widgets,
// so it runs without a display; the window follows its changed() and
// visibilityChanged() signals and calls cancelDownload() and installUpdate()
// for its two buttons.
//
// While downloading, the data goes to a new file named after the download
// plus ".part". Only a download that ended without error and with every
// announced byte written is renamed to its final name and offered for
// opening; anything else is a failed download, whose partial file is
// removed. The file name comes from the URL's path alone, made safe (see
// safeFileName), and an existing file is never replaced or removed: the
// download takes the first free name instead ("Update (1).dmg", ...).
//
// A download is bounded: an answer that announces more than maxBytes() is
// refused as soon as its headers arrive, and one that sends more fails there;
// a window of time that brings fewer bytes than the minimum rate ends it, and
// so does a stall. A download whose end cannot be told from a cut connection
// (no "Content-Length", not chunked, not HTTP/2) is refused at once: it could
// never be offered as complete. A failed download says why in the time text;
// that text holds the server's words and is shown as plain text, cut at
// MAX_SHOWN_REASON_LENGTH characters (the log has the whole reason).
//
// The questions (open the file now? cancel the download?) and opening the
// file go through the UpdatePrompter; a mandatory update that the user
// refuses or cancels quits the program through it.
//
// Threads: GUI thread only; the transfer is asynchronous.
class UpdateDownload : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Downloading, Complete, Failed, Cancelled };

    static constexpr const char* PART_FILE_SUFFIX = ".part";
    static constexpr const char* FALLBACK_FILE_NAME = "Update.bin";
    // Longer names, counted in the bytes a file system stores (UTF-8), are
    // shortened on a character boundary (the extension is kept). With room
    // for " (999)" and ".part" the longest name stays within 143 bytes, the
    // limit of the tightest common file system (an encrypted home folder).
    static constexpr int MAX_FILE_NAME_BYTES = 120;
    // A failure's reason is shown (timeText) whole up to this many
    // characters; a longer one, which only the feed's addresses and the
    // server's words can make, is cut there and ends with an ellipsis. The
    // log has it whole.
    static constexpr int MAX_SHOWN_REASON_LENGTH = 500;

    explicit UpdateDownload(QObject* parent = nullptr);
    ~UpdateDownload() override;

    void setPrompter(UpdatePrompter* prompter) { mPrompter = prompter; }

    // The folder of the downloaded files: the home folder's "Downloads".
    QString downloadDir() const { return mDownloadDir.absolutePath(); }
    void setDownloadDir(const QString& path);
    // Milliseconds without data before the transfer is aborted.
    void setTransferTimeout(int ms) { mTransferTimeoutMs = ms; }
    // The largest download (updatenet::MAX_DOWNLOAD_BYTES unless set).
    void setMaxBytes(qint64 bytes) { mMaxBytes = bytes; }
    qint64 maxBytes() const { return mMaxBytes; }
    // The slowest download: fewer than bytesPerSecond bytes a second over a
    // window of windowMs fail it (updatenet's minimum unless set).
    void setMinimumRate(qint64 bytesPerSecond, int windowMs)
    {
        mMinBytesPerSecond = bytesPerSecond;
        mRateWindowMs = windowMs;
    }

    QString urlId() const { return mUrlId; }
    QString userAgentString() const { return mUserAgentString; }
    bool mandatoryUpdate() const { return mMandatoryUpdate; }
    // The name asked for, and from the start of a download the free name it
    // was given in the folder.
    QString fileName() const { return mFileName; }
    // The full path of the completed file; empty until a download completes.
    QString filePath() const { return mFilePath; }
    // The partial file of the running or last download.
    QString partFilePath() const;
    State state() const { return mState; }

    // What the window shows.
    QString downloadText() const { return mDownloadText; }
    QString timeText() const { return mTimeText; }
    // The bar runs from 0 to progressMaximum(); a maximum of 0 makes it a
    // busy indicator (the size is unknown). A failed download stops it.
    int progressValue() const { return mProgressValue; }
    int progressMaximum() const { return mProgressMaximum; }
    QString stopText() const { return mStopText; }
    bool openOffered() const { return mOpenOffered; }
    bool windowVisible() const { return mWindowVisible; }

    // The last part of a URL's path made into a name that stays inside the
    // folder: separators, control characters and unpaired surrogates
    // removed, leading dots removed, shortened to MAX_FILE_NAME_BYTES;
    // FALLBACK_FILE_NAME when nothing is left.
    static QString safeFileName(const QString& name);
    // The first of name, "base (1).ext", "base (2).ext", ... for which
    // neither the file nor its partial file exists in the folder.
    static QString freeFileName(const QDir& dir, const QString& name);
    // 1023 -> "1023 bytes", 1024 -> "1 KB", 1048576 -> "1 MB".
    static QString sizeText(qint64 bytes);
    // 60 -> "60 seconds", 61 -> "1 minute", 7201 -> "about 2 hours".
    static QString remainingText(qint64 seconds);
    // The time text after elapsedSeconds with received of total bytes, or an
    // empty text when nothing can be said yet (no second has passed, or fewer
    // bytes than seconds have arrived).
    static QString timeRemaining(qint64 received, qint64 total, qint64 elapsedSeconds);

public slots:
    void setUrlId(const QString& url) { mUrlId = url; }
    void setUserAgentString(const QString& agent) { mUserAgentString = agent; }
    void setMandatoryUpdate(bool mandatoryUpdate) { mMandatoryUpdate = mandatoryUpdate; }
    // Stores safeFileName(file).
    void setFileName(const QString& file);
    // Starts over: a running download is abandoned, the bar and texts reset,
    // a free name is chosen and the window is shown.
    void startDownload(const QUrl& url);
    // The Stop button, which reads "Close" once the download has ended.
    void cancelDownload();
    // The prompt after a complete download, and the Open button.
    void installUpdate();
    // Opens the completed file with the desktop's handler.
    void openDownload();

signals:
    void downloadFinished(QString url, QString filepath);
    // A text, the bar or the buttons changed.
    void changed();
    void visibilityChanged(bool visible);

private slots:
    void updateProgress(qint64 received, qint64 total);
    void saveFile();
    void finished();

private:
    void fail(const QString& reason);
    // Stops the request without running its end, and closes the partial file.
    void dropReply();
    void removePartFile();
    void setWindowVisible(bool visible);
    bool completeFile();
    void quitIfMandatory();

    QString mUrlId;
    QElapsedTimer mClock;
    QDir mDownloadDir;
    QString mFileName;
    QString mFilePath;
    QPointer<SafeRequest> mRequest;
    QString mUserAgentString;
    bool mMandatoryUpdate = false;
    QNetworkAccessManager* mManager = nullptr;
    UpdatePrompter* mPrompter = nullptr;
    int mTransferTimeoutMs;
    qint64 mMaxBytes;
    qint64 mMinBytesPerSecond;
    int mRateWindowMs;

    State mState = State::Idle;
    QFile mPartFile;
    bool mPartFileCreated = false;
    qint64 mWritten = 0;
    qint64 mAnnounced = -1;
    bool mCancelled = false;

    QString mDownloadText;
    QString mTimeText;
    int mProgressValue = 0;
    int mProgressMaximum = 100;
    QString mStopText;
    bool mOpenOffered = false;
    bool mWindowVisible = false;
};
