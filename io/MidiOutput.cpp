/*
 * Sets up the state that every MIDI output mode shares, and gives other threads reads of the port
 * name, channel and bend range under the recursive mutex.
 */
#include "io/MidiOutput.h"

#include <QMutexLocker>

MidiOutput::MidiOutput(QObject* parent)
    : QObject(parent)
{
    mAlteredKeys.reserve(VOICE_COUNT);
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        mChannelNote[c] = 69;
        mChannelExactNote[c] = 69.0;
    }
}

MidiOutput::~MidiOutput() = default;

QString MidiOutput::portName() const
{
    QMutexLocker lock(&mMutex);
    return mPortName;
}

int MidiOutput::channel() const
{
    QMutexLocker lock(&mMutex);
    return mChannel;
}

int MidiOutput::pitchBendRange() const
{
    QMutexLocker lock(&mMutex);
    return mBendRange;
}
