/*
 * Forwards Room's static functions to the table of function pointers that the room library
 * exports. They all fetch that table through roomLibrary() first and turn a failed load into their
 * own form of failure: an error Result, or for prepareMedia a finished future holding the reason.
 */
#include "call/room/Room.h"

#include "common/OwnLibrary.h"

namespace Kelvra::LiveKit {

namespace {

// The room library, loaded once; what stopped it, if it could not be.
const Result<const RoomLibrary *, QString> &roomLibrary()
{
    // Initialised on the first call, and once only even when threads race for it. A failed load is
    // kept too, so a library that was missing then is not looked for again in this run.
    static const Result<const RoomLibrary *, QString> library = []() -> Result<const RoomLibrary *, QString> {
        Result<const RoomLibrary *, QString> loaded =
            loadOwnLibrary<RoomLibrary>(QStringLiteral("libkelvra-room.so"), "kelvra_room_library");
        if (!loaded)
            return QStringLiteral("The call engine is missing: ") + loaded.error();
        return loaded;
    }();
    return library;
}

} // namespace

Result<std::unique_ptr<Room>, QString> Room::make(RoomDelegate *delegate, AudioDevices devices)
{
    const Result<const RoomLibrary *, QString> &library = roomLibrary();
    if (!library)
        return library.error();
    // The library hands over a raw pointer from new; this unique_ptr becomes its owner.
    return std::unique_ptr<Room>((*library)->makeRoom(delegate, std::move(devices)));
}

QFuture<std::optional<QString>> Room::prepareMedia()
{
    const Result<const RoomLibrary *, QString> &library = roomLibrary();
    if (!library)
        return QtFuture::makeReadyFuture(std::optional<QString>(library.error()));
    return (*library)->prepareMedia();
}

Result<std::unique_ptr<AudioDeviceWatch>, QString> Room::watchAudioDevices(std::function<void()> changed)
{
    const Result<const RoomLibrary *, QString> &library = roomLibrary();
    if (!library)
        return library.error();
    return (*library)->watchAudioDevices(std::move(changed));
}

Result<std::unique_ptr<MicrophoneTest>, QString> Room::testMicrophone(std::optional<QString> deviceId,
                                                                      std::function<void(double dbfs)> level)
{
    const Result<const RoomLibrary *, QString> &library = roomLibrary();
    if (!library)
        return library.error();
    return (*library)->testMicrophone(std::move(deviceId), std::move(level));
}

} // namespace Kelvra::LiveKit
