#include "app/MeloriaApplication.h"

#include "app/TerminationSignals.h"
#include "core/Diagnostics.h"
#include "core/FileSafety.h"
#include "io/MidiOutput.h"
#include "model/ArborEvent.h"
#include "model/ArborPath.h"
#include "model/ArborRatio.h"
#include "sound/ArborReports.h"
#include "ui/MainWindow.h"
#include "ui/WindowPlacement.h"
#include "views/ArborView.h"
#include "views/ArborWidget.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QMutexLocker>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTextStream>
#include <QTimer>

#include <climits>
#include <cstdio>

namespace {

constexpr int AUTO_SAVE_INTERVAL_MS = 900000;
// The size beyond which a start begins a new log file.
constexpr qint64 LOG_FILE_MAX_BYTES = 2 * 1024 * 1024;
const char* const APPLICATION_NAME = "Corvane Meloria";

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

int& MeloriaApplication::nameApplication(int& argc)
{
    // The name decides the data folder, so it is set before any member (the
    // settings among them) asks for that folder.
    QCoreApplication::setApplicationName(APPLICATION_NAME);
    return argc;
}

MeloriaApplication::MeloriaApplication(int& argc, char** argv)
    : QApplication(nameApplication(argc), argv)
{
    setApplicationName(APPLICATION_NAME);
    mDiagnosticOptions = diagnosticOptionsFromArguments(argc, argv);
    // Debug traces are composed only when something can show them.
    diagnostics::setTracing(!mDiagnosticOptions.isEmpty());
}

MeloriaApplication::~MeloriaApplication()
{
    // The listener hands events to the player from its own thread: it stops
    // before the player goes, also when term() never ran or could not wait
    // long enough.
    mUdpListener.stop();
    delete mMainWindow;
    mMainWindow = nullptr;
    qInstallMessageHandler(nullptr);
}

QSet<QString> MeloriaApplication::diagnosticOptionsFromArguments(int argc, char** argv)
{
    QSet<QString> options;
    for (int i = 1; i < argc; ++i) {
        QString option = QString::fromLocal8Bit(argv[i]);
        if (option.startsWith('-'))
            option.remove(0, 1);
        options.insert(option.toLower());
    }
    return options;
}

bool MeloriaApplication::fatal(const QString& text, bool logText)
{
    const QString boxText = text + "\n\nThe program will now shut down.";
    QMessageBox::critical(nullptr, applicationName(), boxText, QMessageBox::Ok);
    if (logText)
        qCritical() << boxText;
    return false;
}

bool MeloriaApplication::init()
{
    watchTerminationSignals();
    registerQueuedTypes();
    setStyle("Fusion");
    if (!makeDataFolder())
        return false;
    makePresetFolder();
    openLogFile();
    if (!loadStyleSheet())
        return fatal("Initialisation of style sheet failed.");
    readSettings();
    // Numbers and dates in English (United Kingdom) throughout.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    if (!startSoundEngine())
        return false;
    // The arbor: its file, or the default tree written as a new one; then the
    // player's reports to it.
    if (!initArbor() || !connectPlayerReports(&mPlayer, &mArbor))
        return fatal("Arbor initialisation failed.");
    selectMidiOutput();
    showMainWindow();
    syncFromSettings();
    startInstrument();
    connectMidiInstructions();
    restoreChords();
    startAutoSave();
    return true;
}

void MeloriaApplication::watchTerminationSignals()
{
    // SIGINT and SIGTERM end the event loop (or a start-up box) in order.
    mTerminationSignals = new TerminationSignals(this);
    connect(mTerminationSignals, &TerminationSignals::requested, this, [this] {
        qWarning() << "Termination requested; shutting down.";
        mQuitRequested = true;
        QCoreApplication::exit(0);
    });
}

bool MeloriaApplication::quitRequested() const
{
    return mQuitRequested.load() || TerminationSignals::pending();
}

void MeloriaApplication::registerQueuedTypes()
{
    // The types that queued connections carry between the threads.
    qRegisterMetaType<ArborPath>("ArborPath");
    qRegisterMetaType<ArborRatio>("ArborRatio");
    qRegisterMetaType<QList<float>>("QList<float>");
}

bool MeloriaApplication::makeDataFolder()
{
    const QString folder = dataFolder();
    const bool folderMade = QDir().mkpath(folder);
    qDebug() << "Config dir:" << folder;
    qDebug() << "Resource dir:" << QCoreApplication::applicationDirPath();
    if (!folderMade) {
        qCritical("Could not create config directory %s.", qPrintable(folder));
        QMessageBox::critical(nullptr, applicationName(),
                              tr("Creation of config directory failed.\n\nThe program will now shut down."),
                              QMessageBox::Ok);
        return false;
    }
    return true;
}

void MeloriaApplication::makePresetFolder()
{
    // The default folder of the chord presets; without it only saving
    // presets there fails.
    const QString presets = dataFolder() + "/chord_presets";
    if (!QDir().mkpath(presets))
        qCritical() << QString("Couldn't create %1 as default for chord presets.").arg(presets);
}

void MeloriaApplication::openLogFile()
{
    const QString path = dataFolder() + "/log.txt";
    // A log that has grown past its size moves to "log.1.txt" (replacing
    // the one there) and a new one begins, so the two stay bounded.
    const QFileInfo log(path);
    if (log.isFile() && log.size() > LOG_FILE_MAX_BYTES) {
        const QString previous = dataFolder() + "/log.1.txt";
        if (QFileInfo(previous).isFile())
            QFile::remove(previous);
        if (!QFile::rename(log.filePath(), previous))
            qCritical() << QString("Couldn't move log file %1 to %2.").arg(log.filePath(), previous);
    }
    // Unbuffered: a write that fails (a full disk) is seen at once, and
    // nothing piles up in a buffer that cannot be flushed. Only a regular
    // file is a log: a FIFO in its place would hold the start for good, and
    // then messages stay on the standard error output.
    const QString why =
        filesafety::openRegularFileForAppending(mLogFile, path, QIODevice::Text | QIODevice::Unbuffered);
    if (why.isEmpty()) {
        qInstallMessageHandler(loggingMessageHandler);
        QMutexLocker lock(&mLogMutex);
        mLogFile.write(logHeader(QDateTime::currentDateTime()).toUtf8());
        mLogFile.flush();
    } else {
        qCritical().noquote() << QString("Couldn't open log file %1 for writing. It %2; messages go to the standard "
                                         "error output.")
                                     .arg(path, why);
    }
}

void MeloriaApplication::readSettings()
{
    // Options that cannot be read fall back to the defaults, with a notice.
    if (!mSettings.init()) {
        const QString text = "Failed to read saved options. All options will be reset to defaults.";
        // The file is kept before the defaults are ever written over it, and
        // the box says where.
        const QString kept = mSettings.keepUnreadFile();
        QString boxText = text;
        if (!kept.isEmpty())
            boxText += QString("\n\nThe unreadable file was kept as %1.").arg(kept);
        QMessageBox::critical(nullptr, applicationName(), boxText, QMessageBox::Ok);
        qCritical() << text;
    }
}

bool MeloriaApplication::startSoundEngine()
{
    if (!mPlayer.init())
        return fatal("PD initialisation failed. This means no audio playback will be possible.");
    // Set before any stream runs: the audio thread asks it for every note, and
    // notes may come from the instrument as soon as its listener starts.
    mPlayer.setPortOpenQuery([this] { return mInterface.midiOutput()->isPortOpen(); });
    // No wait of the GUI thread on the audio side outlives a request to end,
    // and a stream that stops answering is an audio failure with its box.
    mPlayer.setWaitAbandonQuery([this] { return quitRequested(); });
    connect(&mPlayer, &PdPlayer::audioStreamNotAnswering, this, &MeloriaApplication::onAudioStreamNotAnswering,
            Qt::QueuedConnection);
    if (!mAudioOutput.init(mSettings.framesPerBuffer, mSettings.audioDevice, &mPlayer)) {
        fatal("Initialisation of audio device failed. This means no audio playback will be possible.");
        mAudioOutput.logDevices();
        return false;
    }
    mAudioOutput.logDevices();
    if (!initPatchFolder())
        return fatal("Initialisation of patch directory failed. This means no audio playback will be possible.");
    return true;
}

bool MeloriaApplication::initArbor()
{
    if (mArbor.init(&mPlayer))
        return true;
    // The user may have edited the file: it is kept before the default tree
    // replaces it, and a file that cannot be kept is not replaced at all.
    const QString kept = mArbor.keepUnreadFile();
    if (kept.isEmpty())
        return false;
    const QString text = "Failed to read the arbor file. The default arbor is used and written anew.";
    qCritical() << text;
    mArbor.initWithDefaults();
    // Without a new file the default tree still plays; the next start makes
    // the file.
    mArbor.save();
    QMessageBox::critical(nullptr, applicationName(),
                          text + QString("\n\nThe unreadable file was kept as %1.").arg(kept), QMessageBox::Ok);
    return true;
}

void MeloriaApplication::onAudioStreamNotAnswering()
{
    // One box for a stream that keeps failing; the program goes on without
    // sound.
    if (mAudioFailureShown || quitRequested())
        return;
    mAudioFailureShown = true;
    QMessageBox::critical(nullptr, applicationName(),
                          "The audio device does not answer. This means no audio playback will be possible.",
                          QMessageBox::Ok);
}

void MeloriaApplication::selectMidiOutput()
{
    // The configured port, channel and MPE range. A port that cannot be
    // opened leaves MIDI off; a stored "no port" is not looked up at all.
    MidiOutput* midi = mInterface.midiOutput();
    const QString saved = mSettings.midiOutDevice;
    if (!MidiOutput::meansNoPort(saved) && !midi->selectPort(saved)) {
        const bool listed = midi->availablePorts().contains(saved);
        qWarning().noquote() << "MIDI: the saved output port" << saved
                             << (listed ? "could not be opened;" : "is not there (is its program running?);")
                             << "MIDI output stays" << MidiOutput::deactivatedPortName();
    }
    midi->setChannel(mSettings.midiOutChannel);
    midi->mpeSetPitchBendRange(int(qBound(qint64(INT_MIN), qint64(mSettings.glissRangeMPECents) + 50, qint64(INT_MAX))));
}

void MeloriaApplication::showMainWindow()
{
    // The main window, with the default voice patch loaded. Closing it ends
    // the event loop.
    mMainWindow = new MainWindow(&mArbor);
    mMainWindow->show();
}

void MeloriaApplication::startInstrument()
{
    // The hardware instrument, only when it has a map. Its events go straight
    // into the player's serial ring from the listener's thread.
    if (!QFileInfo::exists(dataFolder() + "/rfid_map.json"))
        return;
    connect(&mUdpListener, &UdpListener::eventReceived, &mPlayer, &PdPlayer::queueEventSerial, Qt::DirectConnection);
    connect(&mUdpListener, &UdpListener::fatalError, this, &MeloriaApplication::onUdpFatalError,
            Qt::QueuedConnection);
    mUdpListener.start(QThread::InheritPriority);
}

void MeloriaApplication::connectMidiInstructions()
{
    // The audio thread puts the notes' instructions into the interface's
    // ring; its MIDI sender thread sends them, so that the audio thread never
    // waits for the MIDI output.
    connect(&mPlayer, &PdPlayer::instructionsToInterface, &mInterface, &Interface::queueInstructions,
            Qt::DirectConnection);
}

void MeloriaApplication::restoreChords()
{
    // The chords of the last session. A file that cannot be read leaves the
    // memory empty and is kept as a backup before it is overwritten.
    QDir chordFile(chordAutoSavePath());
    loadChordsFromDiskToStorage(&chordFile);
    mMainWindow->refreshChordButtons();
}

void MeloriaApplication::startAutoSave()
{
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MeloriaApplication::autoSafe);
    timer->setInterval(AUTO_SAVE_INTERVAL_MS);
    timer->setTimerType(Qt::VeryCoarseTimer);
    timer->start();
}

bool MeloriaApplication::loadStyleSheet()
{
    return loadStyleSheet(QCoreApplication::applicationDirPath());
}

bool MeloriaApplication::loadStyleSheet(const QString& folder)
{
    auto readSheet = [](const QString& path, const char* missingMessage, QString& sheet) {
        if (!QFileInfo::exists(path)) {
            qCritical() << QString(missingMessage).arg(path);
            return false;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCritical() << QString("Failed to open file %1 for reading.").arg(path);
            return false;
        }
        sheet += QString::fromLatin1(file.readAll());
        return true;
    };
    QString sheet;
    if (!readSheet(folder + "/style.qss", "Failed to find style sheet file %1.", sheet))
        return false;
    if (!readSheet(folder + "/style_mac.qss", "Failed to find platform-specific style sheet file %1.", sheet))
        return false;
    setStyleSheet(sheet);
    return true;
}

bool MeloriaApplication::initPatchFolder()
{
    const QString folder = dataFolder() + "/patch";
    if (!QDir().mkpath(folder))
        return false;
    const QString shell = QCoreApplication::applicationDirPath() + "/patches/shell/";
    const QString mainPatch = QString("arbor_main_%1voice.pd").arg(mSettings.mainPatchNumberOfVoices);
    qDebug() << "Patches init: Main patch:" << mainPatch;

    // Every copy is attempted, even after a failure.
    bool ok = copyFile(shell + mainPatch, folder + "/arbor_main.pd", true);
    for (const char* name : {"arbor_vprep.pd", "equal-loudness.pd", "tb_compressor~.pd", "tb_compressorUI.pd"})
        ok = copyFile(shell + name, folder + "/" + name, false) && ok;
    return ok;
}

bool MeloriaApplication::copyFile(const QString& source, const QString& destination, bool force)
{
    const QFileInfo destinationInfo(destination);
    const QFileInfo sourceInfo(source);
    // Without its source the copy cannot succeed: the destination is never
    // deleted for it. An unforced copy that is already there stays in use.
    if (!sourceInfo.exists()) {
        if (destinationInfo.exists() && !force) {
            qWarning() << "Missing" << source << "- keeping" << destination;
            return true;
        }
        qCritical() << "Failed to copy" << source << "to" << destination;
        return false;
    }
    if (destinationInfo.exists() && !force
        && destinationInfo.fileTime(QFileDevice::FileModificationTime)
               >= sourceInfo.fileTime(QFileDevice::FileModificationTime))
        return true;
    if (destinationInfo.exists() && !QFile::remove(destination)) {
        qCritical() << "Failed to delete" << destination << "before copying";
        return false;
    }
    if (!QFile::copy(source, destination)) {
        qCritical() << "Failed to copy" << source << "to" << destination;
        return false;
    }
    // The copy has its source's permissions; one from a read-only file gets
    // its owner's write bit, like every other file of the runtime folder.
    QString why;
    if (filesafety::restoreOwnerWriteBit(destination, &why) == filesafety::WriteBit::Failed)
        qWarning() << "The copy" << destination << "cannot be made writable by its owner:" << why;
    return true;
}

QString MeloriaApplication::chordAutoSavePath()
{
    return dataFolder() + "/.temp.qmch";
}

namespace {

QString chordFileKey(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool MeloriaApplication::loadChordsFromDiskToStorage(QDir* file)
{
    qWarning() << "Loading chords from " << file->path();
    const bool ok = mSaveAndLoad.getDataFromFile(file, &mStoreAndRecall.mStorage, StoreAndRecall::MAX_SLOT + 1);
    const QString key = chordFileKey(file->path());
    if (ok) {
        mUnreadChordFiles.remove(key);
    } else if (filesafety::entryExists(file->path()) && !mUnreadChordFiles.contains(key)) {
        // Whatever it holds is kept: the next save to it copies it aside
        // first.
        mUnreadChordFiles.insert(key);
        qWarning() << "Chord file" << file->path() << "could not be read; it will be backed up before it is overwritten";
    }
    return ok;
}

bool MeloriaApplication::backUpChordFile(const QString& path)
{
    // A regular file is copied; a FIFO, a device or a file too large to be
    // a chord file is moved aside instead of being read.
    const QString backup = filesafety::keepAside(path, SaveAndLoad::MAX_FILE_BYTES);
    if (backup.isEmpty()) {
        qCritical() << "Could not back up the unread chord file" << path << "- it is not overwritten";
        return false;
    }
    qWarning() << "Chord file" << path << "could not be read before; its content was kept as" << backup;
    return true;
}

bool MeloriaApplication::saveStoredChordsToDisk(QDir* file)
{
    qWarning() << "Saving stored chords to " << file->path();
    const QString key = chordFileKey(file->path());
    if (mUnreadChordFiles.contains(key)) {
        if (filesafety::entryExists(file->path()) && !backUpChordFile(file->path()))
            return false;
        mUnreadChordFiles.remove(key);
    }
    return mSaveAndLoad.saveDataToFile(file, &mStoreAndRecall.mStorage, StoreAndRecall::MAX_SLOT + 1);
}

void MeloriaApplication::syncFromSettings()
{
    // The window's geometry and the zoom mode.
    if (mMainWindow) {
        // Stored values may come from a screen that is gone or a hand edit:
        // the window stays within the screens' available areas.
        QList<QRect> screens;
        if (QScreen* primary = QGuiApplication::primaryScreen())
            screens << primary->availableGeometry();
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen != QGuiApplication::primaryScreen())
                screens << screen->availableGeometry();
        }
        const windowplacement::Placement placement =
            windowplacement::place(mSettings.windowSize, mSettings.windowPos, mMainWindow->size(), screens);
        if (placement.size)
            mMainWindow->resize(*placement.size);
        if (placement.position)
            mMainWindow->move(*placement.position);
        if (mSettings.windowMaximized)
            mMainWindow->showMaximized();
        mMainWindow->updateZoomMode();
    }

    // The stored sound state goes to the player as events.
    const ArborEvent baseFrequency(ArborEvent::SetBaseFrequency, float(mSettings.baseFrequency));
    mPlayer.queueEventGui(&baseFrequency);
    const ArborEvent volume(ArborEvent::MasterVolumeSet, mSettings.masterVolume);
    mPlayer.queueEventGui(&volume);
    const ArborEvent mono(ArborEvent::SetMonophonic, mSettings.monophonic ? 1.0f : 0.0f);
    mPlayer.queueEventGui(&mono);

    // And the player's reports come back to the settings.
    connect(&mPlayer, &PdPlayer::baseFrequencyChanged, &mSettings, &Settings::onBaseFrequencyChanged,
            Qt::QueuedConnection);
    connect(&mPlayer, &PdPlayer::volumeChanged, &mSettings, &Settings::onMasterVolumeChanged, Qt::QueuedConnection);
    connect(&mPlayer, &PdPlayer::monophonicChanged, &mSettings, &Settings::onMonophonicChanged,
            Qt::QueuedConnection);
}

void MeloriaApplication::syncToSettings()
{
    if (mMainWindow) {
        // The layout of the view that is shown, and the window's geometry.
        const ArborView* view = mMainWindow->arborView();
        if (view && view->mArborWidget)
            mSettings.circlesView = view->mArborWidget->mView == ArborLeavesWidget::Circles;
        mSettings.windowMaximized = mMainWindow->isMaximized();
        if (!mSettings.windowMaximized) {
            mSettings.windowSize = mMainWindow->size();
            mSettings.windowPos = mMainWindow->pos();
        }
    }
    // The audio device, MIDI port and MIDI channel, which the options window
    // sets on the outputs themselves.
    mSettings.audioDevice = mAudioOutput.selectedDevice();
    const MidiOutput* midi = mInterface.midiOutput();
    mSettings.midiOutDevice = midi->portName();
    mSettings.midiOutChannel = midi->channel();
}

void MeloriaApplication::onUdpFatalError(QString error)
{
    QMessageBox::critical(
        nullptr, applicationName(),
        tr("Failed to connect to the arbor, only screen-based interaction will be possible.\n\nError: %1").arg(error),
        QMessageBox::Ok);
}

void MeloriaApplication::autoSafe()
{
    syncToSettings();
    mSettings.save();
    // The chord memory goes to the auto-save file.
    QDir chordFile(chordAutoSavePath());
    saveStoredChordsToDisk(&chordFile);
    qDebug() << "Autosafe called ... " << QDateTime::currentDateTime().toString(Qt::TextDate);
}

void MeloriaApplication::term()
{
    saveAtExit();
    shutDown();
}

void MeloriaApplication::saveAtExit()
{
    syncToSettings();
    // The chord memory goes to the auto-save file, and the options are saved
    // before anything that can wait on the audio device: a device or audio
    // server that has gone must not cost them.
    QDir chordFile(chordAutoSavePath());
    saveStoredChordsToDisk(&chordFile);
    mSettings.term();
    // Refusals of the instrument's input that were only counted so far are
    // logged while nothing can cut the log short.
    mPlayer.logCountedWarnings();
}

void MeloriaApplication::shutDown()
{
    // The instrument stops before what it feeds.
    mUdpListener.term();
    // The arbor file is not written at shutdown.
    mArbor.term();
    // Closing the patch is the one wait that shutdown makes on purpose; the
    // stream's answer time still bounds it (and after a termination signal,
    // the signal's budget bounds the whole of this).
    mPlayer.setWaitAbandonQuery({});
    mPlayer.term();
    mAudioOutput.term();
    mInterface.term();
    // And those that came since, before the log closes.
    mPlayer.logCountedWarnings();
    qInstallMessageHandler(nullptr);
}

QString MeloriaApplication::logHeader(const QDateTime& now)
{
    return "\n" + QString(78, '-') + "\nStarting app at " + now.toString("dd/MM/yy hh:mm:ss.z") + "\n";
}

QString MeloriaApplication::logEntry(QtMsgType type, const QString& stamp, const QString& message)
{
    switch (type) {
    case QtDebugMsg:
        return QString();
    case QtCriticalMsg:
        return "\nCRITICAL:\n" + stamp + message + "\n\n";
    case QtFatalMsg:
        return "\nFATAL:\n" + stamp + message + "\n\n";
    case QtWarningMsg:
    case QtInfoMsg:
        break;
    }
    return stamp + message + "\n";
}

void MeloriaApplication::loggingMessageHandler(QtMsgType type, const QMessageLogContext& context,
                                               const QString& message)
{
    MeloriaApplication* app = meloriaApp();
    if (!app)
        return;
    const QString stamp = QDateTime::currentDateTime().toString("[hh:mm:ss.zzz] ");

    bool echo = false;
    if (!app->mDiagnosticOptions.isEmpty()) {
        if (app->mDiagnosticOptions.contains("all")) {
            echo = true;
        } else if (context.file) {
            const QString file = QString::fromLocal8Bit(context.file);
            if (file.contains('/') || file.contains('\\')) {
                const int slash = file.lastIndexOf('/');
                QString base = slash >= 0 ? file.mid(slash + 1) : file.mid(file.lastIndexOf('\\') + 1);
                const int dot = base.lastIndexOf('.');
                if (dot >= 0)
                    base.truncate(dot);
                echo = app->mDiagnosticOptions.contains(base.toLower());
            }
        }
    }

    const QString entry = logEntry(type, stamp, message);
    if (!entry.isEmpty()) {
        const QByteArray bytes = entry.toUtf8();
        QMutexLocker lock(&app->mLogMutex);
        // A message that the log cannot take (a full disk, a file system
        // gone read-only) goes to the standard error output instead of
        // being lost: it may be the one that says why saving failed.
        if (app->mLogFile.write(bytes) != bytes.size() || !app->mLogFile.flush())
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    }

    // Emitted with no lock held: a receiver may log in turn.
    if (echo)
        emit app->diagnosticMessage(QString("%1 %2\n").arg(stamp, message));
}

int meloriaMain(int argc, char** argv)
{
    MeloriaApplication app(argc, argv);
    if (!app.init()) {
        // A start that a termination signal cut short ends as promptly.
        TerminationSignals::limitRestOfShutdown(1, app.logDescriptor());
        return 1;
    }
    const int status = app.quitRequested() ? 0 : app.exec();
    app.saveAtExit();
    // After SIGINT or SIGTERM, what is left may wait on an audio host that
    // no longer answers: it gets what remains of the signal's budget, and
    // the process ends then, with everything saved.
    TerminationSignals::limitRestOfShutdown(status, app.logDescriptor());
    app.shutDown();
    return status;
}
