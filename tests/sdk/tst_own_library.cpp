// Libraries of the program's own loaded when first needed: found where the
// program searches for its libraries, or a clear reason why not.

#include "call/room/Room.h"
#include "common/OwnLibrary.h"

#include <QTest>

using Kelvra::loadOwnLibraryEntry;

// Checks how a shared library of the program is found by file name and an entry is looked up in
// it, covering one success and two kinds of refusal. The table feeds loadOwnLibraryEntry directly,
// while the last slot goes through Room::make and looks at the room before anything has connected
// it.
class TestOwnLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsFromTheProgramsOwnFolders_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("entry");
        // Empty marks a row that must load; otherwise this is how the error must end.
        QTest::addColumn<QString>("failure");
        QTest::newRow("the room library") << "libkelvra-room.so" << QByteArray("kelvra_room_library") << QString();
        QTest::newRow("an entry it lacks")
            << "libkelvra-room.so" << QByteArray("kelvra_no_such_entry") << "is not a library of this program";
        QTest::newRow("a library not built") << "libkelvra-absent.so" << QByteArray("kelvra_room_library")
                                             << "libkelvra-absent.so is not installed with this program";
    }

    void loadsFromTheProgramsOwnFolders()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, entry);
        QFETCH(QString, failure);
        const Kelvra::Result<void *, QString> loaded = loadOwnLibraryEntry(file, entry.constData());
        if (failure.isEmpty()) {
            // QVERIFY2 may evaluate its message even when the check holds, so error() is asked for
            // only after a failed load.
            QVERIFY2(loaded, qPrintable(loaded.ok() ? QString() : loaded.error()));
            QVERIFY(*loaded);
        } else {
            QVERIFY(!loaded);
            // Only the ending is compared, which leaves the loader free to put other text in
            // front.
            QVERIFY2(loaded.error().endsWith(failure), qPrintable(loaded.error()));
        }
    }

    // The room library's entry hands out working ways in.
    void theRoomLibraryMakesRooms()
    {
        const std::unique_ptr<Kelvra::LiveKit::Room> room = Kelvra::LiveKit::Room::make(nullptr).value();
        // A new room reports itself disconnected and has an empty identity.
        QCOMPARE(room->connectionState(), Kelvra::LiveKit::ConnectionState::disconnected);
        QCOMPARE(room->localIdentity(), QString());
    }
};

QTEST_GUILESS_MAIN(TestOwnLibrary)
#include "tst_own_library.moc"
