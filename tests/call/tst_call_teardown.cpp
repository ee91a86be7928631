// Calls one after another in one process, against a real livekit-server on
// loopback: each call's media (pipelines, webrtcbins, their threads and
// sockets) is gone once it ends. A process that keeps a window open makes
// call after call; what one leaves behind adds up until the descriptors run
// out.
//
// GStreamer's own leaks tracer counts the live GStreamer objects: it is set
// up here, before anything initialises GStreamer.

#include "LiveKitServer.h"
#include "Rooms.h"
#include "WavFiles.h"

#include "call/room/Room.h"
#include "common/SyncWait.h"

#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace Kelvra::LiveKit;
using CallTest::makeRoom;
using Kelvra::syncWait;

namespace {

class NoDelegate : public RoomDelegate {
public:
    void roomDidUpdateConnectionState(Room &, ConnectionState, ConnectionState) override {}
    void roomDidReceiveData(Room &, const std::optional<QString> &, const QByteArray &, const QString &) override {}
};

// The threads (by name) and descriptors the process holds now.
struct Holdings {
    QMap<QString, int> threads;
    int descriptors = 0;

    static Holdings now()
    {
        Holdings held;
        const auto tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const auto &task : tasks) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (comm.open(QIODevice::ReadOnly))
                ++held.threads[QString::fromUtf8(comm.readAll().trimmed())];
        }
        held.descriptors =
            int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size());
        return held;
    }

    int threadCount() const
    {
        int count = 0;
        for (const int each : threads)
            count += each;
        return count;
    }

    // Threads whose name says they belong to a peer connection (webrtcbin's
    // "webrtcbinN:pc" and libnice's "webrtcbinN:ice").
    int peerThreads() const
    {
        int count = 0;
        for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
            if (it.key().startsWith(u"webrtcbin"))
                count += it.value();
        }
        return count;
    }

    bool noMoreThan(const Holdings &before) const
    {
        return descriptors <= before.descriptors && threadCount() <= before.threadCount() && peerThreads() == 0;
    }

    QString describe() const
    {
        QStringList names;
        for (auto it = threads.cbegin(); it != threads.cend(); ++it)
            names.append(QStringLiteral("%1×%2").arg(it.key()).arg(it.value()));
        return QStringLiteral("%1 descriptors, %2 threads (%3)")
            .arg(descriptors)
            .arg(threadCount())
            .arg(names.join(u", "));
    }
};

// The GstObjects made since start() and still alive, from the leaks
// tracer's checkpoints (which name each object's type and address and hold
// no reference to it).
class MadeObjects {
public:
    explicit MadeObjects(GstTracer *tracer)
        : m_tracer(tracer)
    {
    }

    void start() { g_signal_emit_by_name(m_tracer, "activity-start-tracking"); }

    // Takes in what changed since the last look.
    void update()
    {
        GstStructure *checkpoint = nullptr;
        g_signal_emit_by_name(m_tracer, "activity-get-checkpoint", &checkpoint);
        if (!checkpoint)
            return;
        const auto each = [checkpoint](const char *field, const auto &take) {
            const GValue *list = gst_structure_get_value(checkpoint, field);
            for (guint i = 0, size = list ? gst_value_list_get_size(list) : 0; i < size; ++i) {
                const GstStructure *entry = gst_value_get_structure(gst_value_list_get_value(list, i));
                gpointer address = nullptr;
                gst_structure_get(entry, "address", G_TYPE_POINTER, &address, nullptr);
                take(quintptr(address), text(gst_structure_get_string(entry, "type-name")));
            }
        };
        each("objects-created-list", [this](quintptr address, const QString &type) { m_alive.insert(address, type); });
        each("objects-removed-list", [this](quintptr address, const QString &) { m_alive.remove(address); });
        gst_structure_free(checkpoint);
    }

    // Of the objects still alive: how many pipelines, elements, others.
    QString describe() const
    {
        QMap<QString, int> byType;
        for (const auto &type : m_alive)
            ++byType[type];
        QStringList types;
        for (auto it = byType.cbegin(); it != byType.cend(); ++it)
            types.append(QStringLiteral("%1×%2").arg(it.key()).arg(it.value()));
        return QStringLiteral("%1 GStreamer objects alive (%2)").arg(m_alive.size()).arg(types.join(u", "));
    }

    int alive() const { return int(m_alive.size()); }

private:
    static QString text(const char *value) { return QString::fromUtf8(value ? value : ""); }

    GstTracer *m_tracer;
    QHash<quintptr, QString> m_alive;
};

GstTracer *leaksTracer()
{
    GList *tracers = gst_tracing_get_active_tracers();
    GstTracer *found = nullptr;
    for (GList *each = tracers; each; each = each->next) {
        if (!found && g_str_equal(G_OBJECT_TYPE_NAME(each->data), "GstLeaksTracer"))
            found = GST_TRACER(gst_object_ref(each->data));
    }
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

} // namespace

class TestCallTeardown : public QObject {
    Q_OBJECT

    CallTest::LiveKitServer m_server;
    QTemporaryDir m_dir;
    QString m_tone;
    GstTracer *m_tracer = nullptr;

    // One call: joins `room` publishing the tone, hears `peer`'s tone for a
    // moment, and leaves.
    void call(const QString &room, int number)
    {
        const auto heard = m_dir.filePath(QStringLiteral("heard-%1.wav").arg(number));
        NoDelegate delegate;
        const std::unique_ptr<Room> caller = makeRoom(&delegate, {.microphoneWav = m_tone, .speakerWav = heard});
        const auto connected = syncWait(caller->connect(m_server.url(), m_server.token("caller", room)));
        QVERIFY2(!connected, qPrintable(connected ? connected->description : QString()));
        const auto published = syncWait(caller->setMicrophoneEnabled(true));
        QVERIFY2(!published, qPrintable(published ? published->description : QString()));
        QVERIFY(QTest::qWaitFor([&] { return CallTest::measureWav(heard).loudSamples > 24000; }, 20000));
        syncWait(caller->disconnect());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_server.available())
            QSKIP("No livekit-server binary in the cache; run scripts/build-livekit-server");
        // The tracer is chosen when GStreamer initialises, which nothing has
        // done yet in this process. Only GstObjects: buffers and events
        // come and go with the media still flowing in the other side's
        // pipelines (and the tracer cannot list them safely while they do).
        qputenv("GST_TRACERS", "leaks(filters=GstObject)");
        QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
        m_tracer = leaksTracer();
        QVERIFY2(m_tracer, "GStreamer's leaks tracer is not available");
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.filePath("tone.wav");
        QVERIFY(CallTest::writeToneWav(m_tone, 30));
        QVERIFY2(m_server.start(), qPrintable(m_server.log()));
    }

    void cleanupTestCase()
    {
        if (m_tracer)
            gst_object_unref(m_tracer);
    }

    // The other side, on LiveKit's own SDK in a process of its own, stays
    // in the room throughout sending its tone: every call receives a track
    // as well as sending one, and all this process holds is the calls'.
    void callsLeaveNothingBehind()
    {
        const QString python = QStringLiteral(QUILLET_SOURCE_DIR "/.venv/bin/python");
        if (!QFileInfo(python).isExecutable())
            QSKIP("No Python environment with LiveKit's SDK at .venv");
        const auto room = QStringLiteral("teardown-") + CallTest::randomText(4);
        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(python,
                   {QStringLiteral(QUILLET_SOURCE_DIR "/tests/call/livekit_peer.py"), m_server.url(),
                    m_server.token("peer", room), "kelvra.test"});
        QVERIFY(peer.waitForStarted());
        auto stopPeer = qScopeGuard([&peer] {
            peer.kill();
            peer.waitForFinished(5000);
        });
        QByteArray said;
        const auto published = [&] {
            said += peer.readAll();
            return said.contains("published");
        };
        QTRY_VERIFY2_WITH_TIMEOUT(published(), said.constData(), 30000);

        // The first call sets up what a process makes once (GStreamer's
        // registry, thread pools, the DTLS certificate): after it, each call
        // must give back all it took. Threads go back to GLib's pool, and
        // out of it, in their own time: each look waits for that.
        call(room, 0);
        if (QTest::currentTestFailed())
            return;
        Holdings before;
        const auto settled = [&] {
            before = Holdings::now();
            return before.peerThreads() == 0;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(settled(),
                                  qPrintable(QStringLiteral("after the first call: %1").arg(before.describe())), 30000);
        MadeObjects made(m_tracer);
        made.start();
        for (int number = 1; number <= 3; ++number) {
            call(room, number);
            if (QTest::currentTestFailed())
                return;
            Holdings after;
            const auto released = [&] {
                made.update();
                after = Holdings::now();
                return made.alive() == 0 && after.noMoreThan(before);
            };
            QTRY_VERIFY2_WITH_TIMEOUT(released(),
                                      qPrintable(QStringLiteral("after call %1: %2, %3; after the first call: %4")
                                                     .arg(number)
                                                     .arg(made.describe(), after.describe(), before.describe())),
                                      30000);
        }
    }
};

QTEST_GUILESS_MAIN(TestCallTeardown)
#include "tst_call_teardown.moc"
