// The room library's one exported function: how a program that loads it
// (Room::make, Room::prepareMedia) reaches the room client inside.

#include "call/room/LiveKitRoom.h"
#include "call/room/LocalAudio.h"

extern "C" Q_DECL_EXPORT const Kelvra::LiveKit::RoomLibrary *kelvra_room_library()
{
    using Kelvra::LiveKit::LiveKitRoom;
    static const Kelvra::LiveKit::RoomLibrary library{
        .prepareMedia = &LiveKitRoom::prepareMedia,
        .makeRoom = [](Kelvra::LiveKit::RoomDelegate *delegate, Kelvra::LiveKit::AudioDevices devices)
            -> Kelvra::LiveKit::Room * { return new LiveKitRoom(delegate, std::move(devices)); },
        .watchAudioDevices = &Kelvra::LiveKit::LocalAudio::watchDevices,
        .testMicrophone = &Kelvra::LiveKit::LocalAudio::testMicrophone,
    };
    return &library;
}
