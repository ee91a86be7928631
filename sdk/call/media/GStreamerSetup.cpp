/*
 * Sets GStreamer up once per process and keeps the outcome, good or bad, for later callers.
 * initialiseGStreamer() works on the calling thread, while prepareInBackground() runs the same
 * function on a pool thread. Either may come first, as both end in the same once flag.
 */
#include "call/media/GStreamerSetup.h"

#include "call/media/GstSupport.h"

#include <QPromise>
#include <QStringList>
#include <QThreadPool>

#include <mutex>

namespace Kelvra::LiveKit::Media {

MediaResult<void> initialiseGStreamer()
{
    static std::once_flag once;
    static MediaResult<void> outcome;
    // Concurrent callers wait here until the first has finished, so none copies a half-written
    // `outcome`. A failure is not retried.
    std::call_once(once, [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            outcome = MediaError{QStringLiteral("GStreamer failed to initialise: %1").arg(takeMessage(error))};
            return;
        }
        QStringList missing;
        for (const char *name : {"webrtcbin",    "opusenc",       "opusdec",       "rtpopuspay", "rtpopusdepay",
                                 "audiomixer",   "audioconvert",  "audioresample", "wavparse",   "wavenc",
                                 "filesrc",      "filesink",      "volume",        "identity",   "queue",
                                 "autoaudiosrc", "autoaudiosink", "fakesink",      "appsrc",     "appsink"}) {
            // Looks up the factory without making an element, and goes on after a miss so that the
            // error names all that are absent.
            if (auto *factory = gst_element_factory_find(name))
                gst_object_unref(factory);
            else
                missing.append(QString::fromLatin1(name));
        }
        if (!missing.isEmpty())
            outcome = MediaError{QStringLiteral("GStreamer elements missing: %1").arg(missing.join(u", "))};
    });
    return outcome;
}

QFuture<MediaResult<void>> prepareInBackground()
{
    static const QFuture<MediaResult<void>> prepared = [] {
        auto promise = std::make_shared<QPromise<MediaResult<void>>>();
        promise->start();
        QFuture<MediaResult<void>> future = promise->future();
        // The job shares ownership of the promise, which must outlive this initialiser.
        QThreadPool::globalInstance()->start([promise] {
            MediaResult<void> ready = initialiseGStreamer();
            if (ready) {
                // Making the element is enough, so it is dropped at once; failing to make it does
                // not change the result.
                if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr))
                    gst_object_unref(dtls);
            }
            promise->addResult(std::move(ready));
            promise->finish();
        });
        return future;
    }();
    return prepared;
}

} // namespace Kelvra::LiveKit::Media
