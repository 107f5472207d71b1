#pragma once

#include <QObject>
#include <QStringList>

class PdPlayer;

// The audio device abstraction: the list of output devices, the choice of one,
// and muting. An implementation runs one output stream whose callback drives
// the player through PdPlayer::processBuffer: the queued events at the start
// of every buffer, then the open patch rendered through libpd, faded to
// silence while muted.
//
// Threads: every operation runs on the GUI thread, except what the stream's
// callback does on the audio thread. isStreamRunning() may be asked from the
// GUI thread while a stream runs.
class AudioOutput : public QObject
{
    Q_OBJECT

public:
    explicit AudioOutput(QObject* parent = nullptr) : QObject(parent) {}
    ~AudioOutput() override = default;

    virtual bool init(int framesPerBuffer, int device, PdPlayer* player) = 0;
    virtual void term() = 0;
    virtual QStringList devices() const = 0;
    virtual void logDevices() const = 0;
    virtual bool selectDevice(int index) = 0;
    virtual void mute() = 0;
    virtual void unmute() = 0;
    // True from a successful device choice until the stream is closed.
    virtual bool isStreamRunning() const = 0;

    // Stores the list index of the open device and announces it, also when it
    // does not change.
    void setSelectedDevice(int index)
    {
        mSelectedDevice = index;
        emit selectedDeviceChanged(index);
    }
    int selectedDevice() const { return mSelectedDevice; }

signals:
    void selectedDeviceChanged(int index);

protected:
    int mSelectedDevice = -1;
    int mFramesPerBuffer = 256;
    PdPlayer* mPlayer = nullptr;
};
