#include "io/Interface.h"

#include "core/Diagnostics.h"
#include "io/MidiMessages.h"
#include "io/MidiOutRtMidi.h"

#include <QDebug>
#include <QMutexLocker>

Interface::Interface(QObject* parent)
    : Interface(new MidiOutRtMidi, parent)
{
}

Interface::Interface(MidiOutput* output, QObject* parent)
    : QObject(parent)
    , mMidiOutput(output)
{
    mMidiOutput->setParent(this);
    mMidiOutput->init();
}

Interface::~Interface() = default;

void Interface::term()
{
    mMidiOutput->term();
}

void Interface::receiveInstructions(int parameter, QList<int> voices, QList<float> value1, QList<float> value2)
{
    // Composed only while tracing: this runs on the audio thread.
    MELORIA_TRACE << "Interface: Received: parameter, voices, value1, value2 " << parameter << voices << value1
                  << value2;
    // The lists are shared with the player's own and read only through const
    // access: a write would copy them, which allocates on the audio thread.
    QMutexLocker lock(mMidiOutput->mutex());
    if (!mMidiOutput->isPortOpen() || voices.isEmpty())
        return;

    switch (parameter) {
    case VoiceStart:
        if (value1.size() != voices.size() || value2.isEmpty()) {
            qWarning() << "Interface: malformed voice start dropped:" << voices << value1 << value2;
            return;
        }
        mMidiOutput->setKeyFrequency(voices, value1, true);
        mMidiOutput->voiceOn(voices.at(0), midi::velocityFromLevel(value2.at(0)));
        break;
    case VoiceGlide:
        if (value1.size() != voices.size()) {
            qWarning() << "Interface: malformed glissando dropped:" << voices << value1;
            return;
        }
        mMidiOutput->setKeyFrequency(voices, value1, false);
        break;
    case VoiceRelease:
        mMidiOutput->voiceOff(voices.at(0));
        break;
    default:
        break;
    }
}
