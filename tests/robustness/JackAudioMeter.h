#pragma once

#include <jack/jack.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// A JACK client on a named server with one audio input, connected to every
// audio output of the other clients (the dummy server's own capture ports
// left out), that keeps the loudest sample it has heard: to tell from
// outside that a program's notes sound.
class JackAudioMeter
{
public:
    explicit JackAudioMeter(const QString& server)
    {
        const QByteArray name = server.toUtf8();
        mClient = jack_client_open("meloria-audio-meter", JackOptions(JackNoStartServer | JackServerName), nullptr,
                                   name.constData());
        if (!mClient)
            return;
        mPort = jack_port_register(mClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(mClient, &JackAudioMeter::process, this);
        if (!mPort || jack_activate(mClient) != 0) {
            close();
            return;
        }
    }
    ~JackAudioMeter() { close(); }
    JackAudioMeter(const JackAudioMeter&) = delete;
    JackAudioMeter& operator=(const JackAudioMeter&) = delete;

    bool ok() const { return mClient != nullptr; }

    // Connects the input to every audio output of other clients; the number
    // of connections made.
    int listenToOthers()
    {
        if (!mClient)
            return 0;
        int made = 0;
        const char** ports = jack_get_ports(mClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (int i = 0; ports && ports[i]; ++i) {
            if (std::strncmp(ports[i], "system:", 7) == 0)
                continue;
            if (jack_connect(mClient, ports[i], jack_port_name(mPort)) == 0)
                ++made;
        }
        jack_free(ports);
        return made;
    }

    float peak() const { return mPeak.load(); }

    void close()
    {
        if (mClient) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackAudioMeter*>(arg);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->mPort, frames));
        float top = self->mPeak.load();
        for (jack_nframes_t i = 0; i < frames; ++i)
            top = std::max(top, std::fabs(in[i]));
        self->mPeak.store(top);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    std::atomic<float> mPeak{0.0f};
};
