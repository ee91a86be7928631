#pragma once

#include "call/room/Room.h"

#include <QtGlobal>

#include <memory>

namespace CallTest {

// A room from the room library, made as the SDK makes one; stops the test
// program when the library cannot be loaded.
inline std::unique_ptr<Kelvra::LiveKit::Room> makeRoom(Kelvra::LiveKit::RoomDelegate *delegate,
                                                       Kelvra::LiveKit::AudioDevices devices = {})
{
    Kelvra::Result<std::unique_ptr<Kelvra::LiveKit::Room>, QString> made =
        Kelvra::LiveKit::Room::make(delegate, std::move(devices));
    if (!made)
        qFatal("%s", qPrintable(made.error()));
    return std::move(made).value();
}

} // namespace CallTest
