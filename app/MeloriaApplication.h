#pragma once

#include "core/Settings.h"
#include "core/Version.h"
#include "io/Interface.h"
#include "io/UdpListener.h"
#include "model/Arbor.h"
#include "model/SaveAndLoad.h"
#include "model/StoreAndRecall.h"
#include "sound/PaAudioOutput.h"
#include "sound/PdPlayer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>

class MainWindow;
class TerminationSignals;

// The application object and composition root. It owns every engine
// component by value, brings them up in init() in a fixed order (six steps
// are fatal), wires them together, auto-saves, and brings everything down in
// term() after the event loop.
//
// Threads: lives on the GUI thread; init, term, the slots and the destructor
// run there. loggingMessageHandler runs on whichever thread logs and takes
// only mLogMutex.
class MeloriaApplication : public QApplication
{
    Q_OBJECT

public:
    MeloriaApplication(int& argc, char** argv);
    ~MeloriaApplication() override;

    bool init();
    // After the event loop: saveAtExit, then shutDown.
    void term();
    // The chord memory to its auto-save file and the options to theirs,
    // before anything that can wait on the audio device.
    void saveAtExit();
    // Stops the instrument, closes the patch, the audio output and the MIDI
    // output.
    void shutDown();
    // The log file's descriptor, or -1 while it is not open.
    int logDescriptor() const { return mLogFile.handle(); }

    void syncFromSettings();
    void syncToSettings();

    // The version set in CMakeLists.txt.
    QString version() const { return QString::fromLatin1(meloria::VERSION); }

    // Reads "style.qss" and "style_mac.qss" beside the executable (Latin-1)
    // and applies them concatenated; nothing is applied unless both were read.
    bool loadStyleSheet();
    // The same for the style sheets in another folder.
    bool loadStyleSheet(const QString& folder);
    // Prepares the runtime patch folder in the data folder from the shell
    // patches beside the executable.
    bool initPatchFolder();
    // Copies source to destination; unless forced, a destination that is not
    // older than the source is kept. A new copy can be written by its owner,
    // whatever the source's permissions. True when the destination is
    // current.
    static bool copyFile(const QString& source, const QString& destination, bool force);

    // The chord memory and a chord file: the auto-save file at start-up,
    // auto-save and exit, and the presets of the main window. Both name the
    // file in the log and return whether it was read or written.
    bool loadChordsFromDiskToStorage(QDir* file);
    // A chord file that failed to load here is kept aside (the first free
    // of name + ".bak", ".bak.1", ...) before this first overwrites it; when
    // that fails the file is not overwritten.
    bool saveStoredChordsToDisk(QDir* file);
    // The chord auto-save file in the data folder.
    static QString chordAutoSavePath();

    static void loggingMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // Start-up step: opens data folder + "/log.txt" for appending, after
    // moving a log past its size to "/log.1.txt", writes the start header
    // and installs the message handler.
    void openLogFile();

    // The text of one log file entry for a message, or an empty text for a
    // debug message, which never reaches the file.
    static QString logEntry(QtMsgType type, const QString& stamp, const QString& message);
    // The header written when the log file opens.
    static QString logHeader(const QDateTime& now);
    // The diagnostic options named by the command-line arguments after the
    // program name: one leading "-" removed, lower-cased.
    static QSet<QString> diagnosticOptionsFromArguments(int argc, char** argv);

    // Set by SIGINT/SIGTERM: the event loop ends and term() saves as after a
    // closed window. True from the moment the signal arrives, also while the
    // event loop is still busy with what came before it.
    bool quitRequested() const;

    // Members, in the order they are built (destroyed in reverse).
    MainWindow* mMainWindow = nullptr;
    Arbor mArbor;
    // Runs only when "rfid_map.json" is in the data folder. It feeds the
    // player, so it is declared before it: the player is destroyed first, and
    // the listener is stopped before that on every way out.
    UdpListener mUdpListener;
    PdPlayer mPlayer;
    // Creates the MIDI client when built; the program ends with status 1
    // when no MIDI service can give one.
    Interface mInterface{nullptr};
    PaAudioOutput mAudioOutput;
    Settings mSettings;
    QSet<QString> mDiagnosticOptions;
    QFile mLogFile;
    QMutex mLogMutex;
    StoreAndRecall mStoreAndRecall{&mPlayer};
    SaveAndLoad mSaveAndLoad;

signals:
    void diagnosticMessage(QString message);

private slots:
    void onUdpFatalError(QString error);
    void onAudioStreamNotAnswering();
    void autoSafe();

private:
    static int& nameApplication(int& argc);
    bool fatal(const QString& text, bool logText = true);

    // The steps of init(), in their order. Those that return false have
    // shown their fatal box.
    void watchTerminationSignals();
    void registerQueuedTypes();
    bool makeDataFolder();
    void makePresetFolder();
    void readSettings();
    // The player, the audio output with its device and the runtime patch
    // folder.
    bool startSoundEngine();
    // The arbor from its file; a file that cannot be read is kept aside and
    // the default tree is written anew, with a box. False only when the
    // unreadable file cannot be kept.
    bool initArbor();
    void selectMidiOutput();
    void showMainWindow();
    void startInstrument();
    void connectMidiInstructions();
    void restoreChords();
    void startAutoSave();
    // Keeps a chord file that failed to load aside (copied, or moved when it
    // is no regular file or too large to be one); false when it could not.
    static bool backUpChordFile(const QString& path);

    TerminationSignals* mTerminationSignals = nullptr;
    bool mAudioFailureShown = false;
    std::atomic<bool> mQuitRequested{false};
    // Chord files (clean absolute paths) that failed to load and have not
    // been backed up yet.
    QSet<QString> mUnreadChordFiles;
};

// The running application object.
inline MeloriaApplication* meloriaApp()
{
    return static_cast<MeloriaApplication*>(QCoreApplication::instance());
}

// Runs the program: builds the application object, starts it up, runs the
// event loop and shuts down. Returns the exit status.
int meloriaMain(int argc, char** argv);
