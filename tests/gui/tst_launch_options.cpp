// quillet's command line: the options and environment variables it reads,
// the errors it refuses to start with, and --help and --version as a user
// runs them (also without a display).

#include "main_window/LaunchOptions.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Quillet::LaunchOptions;
using Quillet::parseLaunchOptions;

// Tests how a command line becomes a set of launch options, in two ways: most slots call
// parseLaunchOptions inside the test process, and commandLine starts the built executable and
// looks at its exit code and output. The table-driven slots take their rows from the function of
// the same name ending in _data. Environment variables belong to the whole process, so they are
// wiped before and after each row. A result's values are read through -> only after ok() has been
// checked, and error() only for a refused one.
class LaunchOptionsTest : public QObject {
    Q_OBJECT

    static void clearEnvironment()
    {
        // KELVRA_MEDIA_URL is cleared although no row sets it: a value left in the developer's
        // shell would otherwise change the default media URL that several rows expect.
        for (const char *name : {"KELVRA_BASE_URL", "KELVRA_MEDIA_URL", "KELVRA_UPDATE_FEED"})
            qunsetenv(name);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so a variable
    // set by "environment base" cannot reach "environment feed".
    void init() { clearEnvironment(); }
    // Runs even when a failed check has left the slot early, so a failing row does not spoil the
    // ones after it.
    void cleanup() { clearEnvironment(); }

    void defaultsAreTheHostedPlatform()
    {
        // The first element stands for the program name, as in QCoreApplication::arguments(); the
        // options start at the second.
        const auto options = parseLaunchOptions({QStringLiteral("quillet")});
        QVERIFY(options.ok());
        QCOMPARE(options->endpoints.restBaseUrl, QStringLiteral("https://api.kelvra.com/"));
        QCOMPARE(options->endpoints.apiKeyItem, QStringLiteral("kelvra_apikey"));
        QCOMPARE(options->updateFeed, Quillet::defaultUpdateFeedUrl());
        QCOMPARE(options->audioDevices.microphoneWav, std::nullopt);
        QCOMPARE(options->screenshotPath, std::nullopt);
    }

    void overrides_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment"); // NAME=value or empty
        QTest::addColumn<QString>("restBaseUrl");
        QTest::addColumn<QString>("mediaUrl");
        QTest::addColumn<QString>("updateFeed");

        // The base URL goes in without a trailing slash and comes out with one, while the media
        // URL stays as typed. Plain http and ws pass here because the hosts are loopback.
        QTest::newRow("options") << QStringList{"--base-url",    "http://127.0.0.1:8080",
                                                "--media-url",   "ws://127.0.0.1:7880",
                                                "--update-feed", "http://localhost:8080/updates/feed.json"}
                                 << "" << "http://127.0.0.1:8080/" << "ws://127.0.0.1:7880"
                                 << "http://localhost:8080/updates/feed.json";
        // The path is kept when the slash is added: ".../api" becomes ".../api/". What the
        // variable does not mention keeps its default.
        QTest::newRow("environment base") << QStringList{} << "KELVRA_BASE_URL=https://staging.example.com/api"
                                          << "https://staging.example.com/api/" << "wss://media.kelvra.com"
                                          << "https://updates.kelvra.com/quillet/feed.json";
        QTest::newRow("environment feed") << QStringList{} << "KELVRA_UPDATE_FEED=https://feeds.example.com/q.json"
                                          << "https://api.kelvra.com/" << "wss://media.kelvra.com"
                                          << "https://feeds.example.com/q.json";
        // Also covers the --name=value spelling, and a base URL that already ends in a slash,
        // which gets no second one.
        QTest::newRow("option beats environment")
            << QStringList{"--base-url=https://a.example.com/"} << "KELVRA_BASE_URL=https://b.example.com/"
            << "https://a.example.com/" << "wss://media.kelvra.com" << "https://updates.kelvra.com/quillet/feed.json";
    }

    void overrides()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        // Splits at the first '=' only: section 0 to 0 is the name, and everything from section 1
        // on is the value, so a value may itself contain '='.
        if (!environment.isEmpty())
            qputenv(environment.section('=', 0, 0).toUtf8(), environment.section('=', 1).toUtf8());
        const auto options = parseLaunchOptions(QStringList{"quillet"} + arguments);
        // The message argument may be evaluated even when the check passes, so error() is asked
        // only of a failed result.
        QVERIFY2(options.ok(), options.ok() ? "" : qPrintable(options.error()));
        QTEST(options->endpoints.restBaseUrl, "restBaseUrl");
        QTEST(options->endpoints.mediaServerUrl, "mediaUrl");
        QTEST(options->updateFeed.toString(), "updateFeed");
    }

    void overriddenBaseUrlHasItsOwnKeyringItem()
    {
        const auto options = parseLaunchOptions({"quillet", "--base-url", "http://127.0.0.1:9/"});
        QVERIFY(options.ok());
        // The base URL is part of the item's name, so keys for different servers are kept under
        // different items.
        QCOMPARE(options->endpoints.apiKeyItem, QStringLiteral("kelvra_apikey@http://127.0.0.1:9/"));
    }

    void audioFilesAndScreenshot()
    {
        const auto options = parseLaunchOptions(
            {"quillet", "--mic", "in.wav", "--speaker", "out.wav", "--screenshot", "shot.png", "--appearance", "dark"});
        QVERIFY(options.ok());
        // Relative paths come back as they were typed; the parser does not make them absolute.
        QCOMPARE(options->audioDevices.microphoneWav, QStringLiteral("in.wav"));
        QCOMPARE(options->audioDevices.speakerWav, QStringLiteral("out.wav"));
        QCOMPARE(options->screenshotPath, QStringLiteral("shot.png"));
        QCOMPARE(options->appearance, QStringLiteral("dark"));
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        // A fragment of the expected error, so the wording around it may change without breaking
        // the row.
        QTest::addColumn<QString>("message");

        QTest::newRow("plain http to another host") << QStringList{"--base-url", "http://api.example.com/"} << ""
                                                    << "only allowed for loopback";
        // An address in a private network is still another host: only loopback is exempt from the
        // encrypted schemes.
        QTest::newRow("plain ws to another host") << QStringList{"--media-url", "ws://10.0.0.1:7880"} << ""
                                                  << "only allowed for loopback";
        QTest::newRow("feed over plain http") << QStringList{"--update-feed", "http://updates.example.com/f.json"} << ""
                                              << "only allowed for loopback";
        QTest::newRow("feed of another scheme") << QStringList{"--update-feed", "file:///etc/passwd"} << ""
                                                << "not an absolute URL";
        // Values from the environment go through the same kind of checks as options do.
        QTest::newRow("bad environment") << QStringList{} << "KELVRA_BASE_URL=ftp://example.com/" << "scheme must be";
        QTest::newRow("unknown option") << QStringList{"--colour"} << "" << "Unknown option";
        QTest::newRow("missing value") << QStringList{"--base-url"} << "" << "Missing value";
        QTest::newRow("stray argument") << QStringList{"agents"} << "" << "Unexpected argument";
        QTest::newRow("unknown appearance") << QStringList{"--appearance", "sepia"} << "" << "light or dark";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, message);
        if (!environment.isEmpty())
            qputenv(environment.section('=', 0, 0).toUtf8(), environment.section('=', 1).toUtf8());
        const auto options = parseLaunchOptions(QStringList{"quillet"} + arguments);
        QVERIFY(!options.ok());
        QVERIFY2(options.error().contains(message), qPrintable(options.error()));
    }

    // The executable as a user meets it.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withDisplay");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("standardOutput");
        QTest::addColumn<QString>("standardError");

        QTest::newRow("help without a display") << QStringList{"--help"} << false << 0 << "--base-url <URL>" << "";
        // This base URL would be refused on its own, as the rows below show, but a request for
        // help wins and exits with 0.
        QTest::newRow("help among other options")
            << QStringList{"--base-url", "http://example.com/", "-h"} << false << 0 << "--update-feed <URL>" << "";
        QTest::newRow("version without a display") << QStringList{"--version"} << false << 0 << "Quillet 0.1.0" << "";
        QTest::newRow("plain http to a remote host")
            << QStringList{"--base-url", "http://api.example.com/"} << true << 2 << ""
            << "quillet: Invalid service URL \"http://api.example.com/\": http:// is only allowed for loopback hosts";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << true << 2 << "" << "quillet: Unknown option";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withDisplay);
        QFETCH(int, exitCode);
        QProcess quillet;
        // A copy, so the changes below reach the child process and leave the test's own
        // environment alone.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed for each row, with or without a display: the rows that need one get Qt's
        // offscreen platform, so no window opens on the desktop of whoever runs the test.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "KELVRA_BASE_URL", "KELVRA_MEDIA_URL"})
            environment.remove(QString::fromLatin1(name));
        // Whatever the program keeps, it keeps in a folder of this test's.
        const QTemporaryDir config;
        QVERIFY(config.isValid());
        environment.insert("XDG_CONFIG_HOME", config.path());
        if (withDisplay)
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        else
            environment.remove("QT_QPA_PLATFORM");
        quillet.setProcessEnvironment(environment);
        quillet.start(QStringLiteral(QUILLET_BINARY), arguments);
        // Also false when the program could not be started at all or is still running after 30
        // seconds.
        QVERIFY(quillet.waitForFinished(30000));
        const QString out = QString::fromUtf8(quillet.readAllStandardOutput());
        const QString err = QString::fromUtf8(quillet.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(quillet.exitStatus(), QProcess::NormalExit);
        // QVERIFY2 instead of QCOMPARE, so that a wrong exit code prints what the program wrote to
        // standard error.
        QVERIFY2(quillet.exitCode() == exitCode, qPrintable(err));
        QFETCH(QString, standardOutput);
        QFETCH(QString, standardError);
        QVERIFY2(out.contains(standardOutput), qPrintable(out));
        QVERIFY2(err.contains(standardError), qPrintable(err));
    }
};

// Runs on a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(LaunchOptionsTest)
#include "tst_launch_options.moc"
