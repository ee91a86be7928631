#pragma once

// The machine's sound devices and a microphone test, for the device
// pickers: interfaces the room library implements (Room::watchAudioDevices,
// Room::testMicrophone), so GStreamer stays inside it.

#include "call/media/AudioDevice.h"

#include <QList>

namespace Kelvra::LiveKit {

// Lists the devices present now; made with a function it calls, on the
// thread that made it, whenever one comes or goes.
class AudioDeviceWatch {
public:
    virtual ~AudioDeviceWatch() = default;
    virtual QList<AudioDevice> devices(AudioDirection direction) const = 0;
};

// Captures a microphone while it exists, reporting its level to the
// function it was made with, on the thread that made it.
class MicrophoneTest {
public:
    virtual ~MicrophoneTest() = default;
};

} // namespace Kelvra::LiveKit
