/*
 * Wraps the media layer's device catalog and level test so that their callbacks, raised on
 * GStreamer's threads, reach the caller on the thread that made the object. Each wrapper owns a
 * Mailbox whose bridge carries the calls over, and the two functions at the end initialise
 * GStreamer, build a wrapper and start it. Dropping the returned pointer ends the reports.
 */
#include "call/room/LocalAudio.h"

#include "call/media/AudioDeviceCatalog.h"
#include "call/media/GStreamerSetup.h"
#include "call/media/MicrophoneLevelTest.h"
#include "call/media/ThreadBridge.h"

#include <QObject>

namespace Kelvra::LiveKit::LocalAudio {

namespace {

// What GStreamer's threads post to: lives on the maker's thread.
class Mailbox {
public:
    Mailbox()
        : bridge(std::make_shared<Media::ThreadBridge>(&owner))
    {
    }
    // Detaching comes first, while `owner` still exists: a callback on another thread may hold its
    // own reference to the bridge and so keep it alive longer than this object.
    ~Mailbox() { bridge->detach(); }
    // A copy would share the bridge, and destroying either one would detach it for both.
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;

    QObject owner;
    std::shared_ptr<Media::ThreadBridge> bridge;
};

class CatalogWatch final : public AudioDeviceWatch {
public:
    explicit CatalogWatch(std::function<void()> changed)
        : m_changed(std::move(changed))
        , m_catalog([bridge = m_mailbox.bridge, this] { bridge->post([this] { m_changed(); }); })
    {
    }

    Media::MediaResult<void> start() { return m_catalog.start(); }
    QList<AudioDevice> devices(AudioDirection direction) const override { return m_catalog.devices(direction); }

private:
    std::function<void()> m_changed;
    // Declared before m_catalog because members are built in this order, and the catalog's
    // callback copies the bridge while being constructed.
    Mailbox m_mailbox;
    Media::AudioDeviceCatalog m_catalog; // last: stops before the rest goes
};

class LevelTest final : public MicrophoneTest {
public:
    LevelTest(std::optional<QString> deviceId, std::function<void(double)> level)
        : m_level(std::move(level))
        , m_test(std::move(deviceId),
                 [bridge = m_mailbox.bridge, this](double dbfs) { bridge->post([this, dbfs] { m_level(dbfs); }); })
    {
    }

    Media::MediaResult<void> start() { return m_test.start(); }

private:
    std::function<void(double)> m_level;
    Mailbox m_mailbox;
    Media::MicrophoneLevelTest m_test; // last: stops before the rest goes
};

} // namespace

Result<std::unique_ptr<AudioDeviceWatch>, QString> watchDevices(std::function<void()> changed)
{
    // Must succeed before the catalog is built.
    if (const auto ready = Media::initialiseGStreamer(); !ready)
        return ready.error().description;
    auto watch = std::make_unique<CatalogWatch>(std::move(changed));
    // On failure the unstarted watch is destroyed on return and the caller gets only the
    // description.
    if (const auto started = watch->start(); !started)
        return started.error().description;
    return std::unique_ptr<AudioDeviceWatch>(std::move(watch));
}

// Follows the same steps as watchDevices(); the levels flow until the returned test is destroyed.
Result<std::unique_ptr<MicrophoneTest>, QString> testMicrophone(std::optional<QString> deviceId,
                                                                std::function<void(double dbfs)> level)
{
    if (const auto ready = Media::initialiseGStreamer(); !ready)
        return ready.error().description;
    auto test = std::make_unique<LevelTest>(std::move(deviceId), std::move(level));
    if (const auto started = test->start(); !started)
        return started.error().description;
    return std::unique_ptr<MicrophoneTest>(std::move(test));
}

} // namespace Kelvra::LiveKit::LocalAudio
