/*
 * Runs two users' machines, desk and laptop, on one computer, each a SyncMachine with its own
 * home, Syncthing and Stashwell. SetUp works in a fixed order: it makes directories and a
 * settings.ini, starts both Syncthing instances to learn their device IDs, then configures each
 * with the other's ID, waits for the connection and only then starts Stashwell. Tests reach each
 * machine through four channels: Stashwell's command line run under env -i with that machine's
 * environment, Syncthing's REST API through curl and the API key, sqlite3 reading the database
 * file, and grep over folders. TearDown terminates every process, escalating to a kill.
 */
#pragma once

// Two machines of one user on this computer, each with a home of its own,
// its own Syncthing and its own Stashwell (one on the X display, the other
// off screen, so that they share no clipboard); the two
// Syncthing instances share the history's folder over 127.0.0.1 and are
// set up through their REST API alone (no announcement, relays or NAT).

#include "desktop_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace desktoptest {

// Binding port 0 lets the system choose a free port. The server closes when s is destroyed, so
// Syncthing can bind that port later. The result is 0 if the bind fails.
inline int FreePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

// One machine: its home directory, addresses, keys and its two child processes. name must be set
// at construction, because SetUp derives the API key and the device name from it.
struct SyncMachine {
    QString name;
    QTemporaryDir home;
    // An empty display means Qt's offscreen platform. deviceId stays empty until Syncthing's
    // status answers.
    QString display, folder, apiKey, deviceId;
    int guiPort = 0, syncPort = 0;
    std::unique_ptr<QProcess> syncthing, stashwell;

    // This path matches the data directory that SetUp creates under the home and that Stashwell
    // sees through XDG_DATA_HOME.
    QString dataDir() const { return home.filePath(QStringLiteral("data/Stashwell")); }
    QString dbPath() const { return dataDir() + QStringLiteral("/Default Category.db"); }

    // This is the whole environment of the machine's commands: env -i drops everything else, and
    // PATH is fixed to the system directories.
    QStringList environment() const
    {
        return {QStringLiteral("HOME=") + home.path(),
                QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
                QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
                QStringLiteral("XDG_CACHE_HOME=") + home.filePath(QStringLiteral("cache")),
                QStringLiteral("XDG_RUNTIME_DIR=") + home.filePath(QStringLiteral("runtime")),
                QStringLiteral("DISPLAY=") + display,
                display.isEmpty() ? QStringLiteral("QT_QPA_PLATFORM=offscreen") : QStringLiteral("QT_QPA_PLATFORM=xcb"),
                QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1"),
                QStringLiteral("PATH=/usr/bin:/bin")};
    }
    // A command of this machine's Stashwell (or of xclip, ...), with its home.
    Finished run(const QString &program, const QStringList &args, int timeoutMs = ProcessTimeoutMs) const
    {
        // env -i clears the inherited environment, sets these variables, then runs program with
        // args. The call blocks for up to timeoutMs.
        return runTool(QStringLiteral("env"), QStringList{QStringLiteral("-i")} + environment() + QStringList{program} + args,
                       timeoutMs);
    }
    Finished command(const QStringList &args) const { return run(QStringLiteral(STASHWELL_PROGRAM), args); }
    // The captions of its list, from the top, and whether each is pinned.
    QStringList list() const
    {
        // Output that is not a JSON array parses to an empty array, so a failed command reads as
        // an empty list.
        const Finished f = command({QStringLiteral("list"), QStringLiteral("--json")});
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(f.out).array()) {
            const QJsonObject o = v.toObject();
            // For example, a pinned clip captioned "📌 note" becomes "note (pinned)".
            out.append(caption(o)
                       + (o.value(QStringLiteral("pinned")).toBool() ? QStringLiteral(" (pinned)") : QString()));
        }
        return out;
    }
    // A clip's caption without the pin the list puts before a pinned one.
    static QString caption(const QJsonObject &o)
    {
        QString c = o.value(QStringLiteral("caption")).toString();
        // The pin is an astral character and takes two UTF-16 units; with the space after it, that
        // makes 3.
        if (o.value(QStringLiteral("pinned")).toBool() && c.startsWith(QStringLiteral("\U0001F4CC ")))
            c.remove(0, 3);
        return c;
    }
    // The whole list as its file holds it, in the list's order: text,
    // title, pin (read beside the program by sqlite3).
    QStringList stored() const
    {
        // The ORDER BY follows the list's order: pinned first, then sort_index, then the newest
        // creation time, then the highest id. .timeout waits up to 5 s on a lock the running
        // program holds.
        const Finished f = runTool(QStringLiteral("sqlite3"),
                                   {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), dbPath(),
                                    QStringLiteral("SELECT text || '|' || ifnull(title, '') || '|' || pinned FROM items "
                                                   "ORDER BY pinned DESC, sort_index ASC, datetime(created_at) DESC, id DESC")});
        // Each row is one line "text|title|pinned". Empty output gives an empty list.
        return QString::fromUtf8(f.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The id of the first clip whose caption, without its pin, equals text; 0 when none matches.
    qint64 idOf(const QString &text) const
    {
        const Finished f = command({QStringLiteral("list"), QStringLiteral("--json")});
        for (const QJsonValue &v : QJsonDocument::fromJson(f.out).array())
            if (caption(v.toObject()) == text)
                return v.toObject().value(QStringLiteral("id")).toInteger();
        return 0;
    }
    Finished rest(const QString &method, const QString &path, const QByteArray &body = {}) const
    {
        // -f makes an HTTP error status a non-zero exit code, so callers can check exitCode alone.
        // -s keeps progress output off.
        QStringList args{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-X"), method, QStringLiteral("-H"),
                         QStringLiteral("X-API-Key: ") + apiKey};
        if (!body.isEmpty())
            args << QStringLiteral("--data") << QString::fromUtf8(body);
        args << QStringLiteral("http://127.0.0.1:%1%2").arg(guiPort).arg(path);
        return runTool(QStringLiteral("curl"), args);
    }
    // Asks Syncthing to look at the folder now, not after its watcher's delay.
    void scan() const { rest(QStringLiteral("POST"), QStringLiteral("/rest/db/scan?folder=stashwell")); }
    // A copy: another program's, on the display; without one, a clip added
    // through the command line.
    void copy(const QString &text) const
    {
        // With a display, xclip reads the text from stdin and takes the clipboard, and the running
        // Stashwell sees another program's copy. Offscreen, the "add" command gets the same stdin.
        QProcess p;
        p.start(QStringLiteral("env"), QStringList{QStringLiteral("-i")} + environment()
                                           + (display.isEmpty() ? QStringList{QStringLiteral(STASHWELL_PROGRAM), QStringLiteral("add")}
                                                                : QStringList{QStringLiteral("xclip"), QStringLiteral("-selection"),
                                                                              QStringLiteral("clipboard")}));
        p.write(text.toUtf8());
        // Closing stdin ends the input, so xclip or add can finish.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(ProcessTimeoutMs));
    }
};

// Each test starts with both machines connected and both Stashwell instances answering commands.
class SyncDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::onXDisplay());
        for (auto *m : {&a, &b}) {
            ASSERT_TRUE(m->home.isValid());
            // Kept for a look after a failure, when asked.
            m->home.setAutoRemove(!qEnvironmentVariableIsSet("STASHWELL_KEEP_TEST_DIRS"));
            // Everything the children use must exist before they start. Only runtime and Sync are
            // restricted to the owner.
            for (const char *sub : {"data/Stashwell", "config", "cache", "runtime", "Sync", "syncthing"})
                ASSERT_TRUE(QDir(m->home.path()).mkpath(QString::fromLatin1(sub)));
            QFile::setPermissions(m->home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QFile::setPermissions(m->home.filePath(QStringLiteral("Sync")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m->folder = m->home.filePath(QStringLiteral("Sync"));
            // For example, the desk's key is "key-desk".
            m->apiKey = QStringLiteral("key-") + m->name;
            m->guiPort = FreePort();
            m->syncPort = FreePort();
            // The settings are written before Stashwell first starts. An empty update server means
            // no update check, and [sync] points the history at the shared Sync folder under this
            // machine's device name.
            QFile ini(m->dataDir() + QStringLiteral("/settings.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[update]\r\nserver=\r\n[sync]\r\nfolder=" + m->folder.toUtf8()
                      + "\r\ncategories=Default Category\r\ndevice=" + m->name.toUtf8() + "\r\n");
        }
        // The desk on the display, where other programs copy; the laptop
        // off screen (Qt's offscreen platform), where the command line adds:
        // the two never share one clipboard.
        a.display = qEnvironmentVariable("DISPLAY");
        // Both instances must be running before either is configured, because each configuration
        // needs the other's device ID.
        for (auto *m : {&a, &b})
            startSyncthing(*m);
        for (auto *m : {&a, &b})
            configure(*m, m == &a ? b : a);
        // Only the desk's view of the link is checked, for up to 30 s.
        ASSERT_TRUE(testsupport::waitUntil([&] { return connected(a, b); }, 30000)) << "the two Syncthing instances did not connect";
        // Stashwell starts only after the two Syncthing instances are connected.
        for (auto *m : {&a, &b})
            startStashwell(*m);
    }

    // For each machine, Stashwell ends before Syncthing. Each process gets SIGTERM and 10 s, then
    // a kill and 5 s more.
    void TearDown() override
    {
        // Ended as a logout ends them, so that each leaves no lock behind.
        for (auto *m : {&a, &b})
            for (auto *p : {&m->stashwell, &m->syncthing})
                if (*p && (*p)->state() != QProcess::NotRunning) {
                    (*p)->terminate();
                    if (!(*p)->waitForFinished(10000)) {
                        (*p)->kill();
                        (*p)->waitForFinished(5000);
                    }
                }
    }

    static void startSyncthing(SyncMachine &m)
    {
        m.syncthing = std::make_unique<QProcess>();
        // HOME points at the machine's home, so Syncthing's own defaults stay there. STNOUPGRADE
        // keeps it from upgrading itself.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
        env.insert(QStringLiteral("HOME"), m.home.path());
        m.syncthing->setProcessEnvironment(env);
        // Merged channels let a single readAll show all of Syncthing's output in the failure
        // message.
        m.syncthing->setProcessChannelMode(QProcess::MergedChannels);
        m.syncthing->start(QStringLiteral("syncthing"),
                           {QStringLiteral("serve"), QStringLiteral("--home=") + m.home.filePath(QStringLiteral("syncthing")),
                            QStringLiteral("--no-browser"), QStringLiteral("--no-restart"), QStringLiteral("--no-default-folder"),
                            QStringLiteral("--gui-address=127.0.0.1:%1").arg(m.guiPort), QStringLiteral("--gui-apikey=") + m.apiKey,
                            QStringLiteral("--logflags=0")});
        // The status request is repeated until it answers with myID; the last answer is stored as
        // this machine's deviceId.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const Finished f = m.rest(QStringLiteral("GET"), QStringLiteral("/rest/system/status"));
                m.deviceId = QJsonDocument::fromJson(f.out).object().value(QStringLiteral("myID")).toString();
                return !m.deviceId.isEmpty();
            },
            30000))
            << "Syncthing did not start: " << m.syncthing->readAll().toStdString();
    }

    void configure(SyncMachine &m, const SyncMachine &other)
    {
        // Syncthing listens only on this machine's localhost port. Announcement, relays, NAT
        // traversal, usage reporting, crash reports and upgrades are all off, so the two instances
        // find each other only through the addresses configured below.
        const QJsonObject options{{QStringLiteral("listenAddresses"), QJsonArray{QStringLiteral("tcp://127.0.0.1:%1").arg(m.syncPort)}},
                                  {QStringLiteral("globalAnnounceEnabled"), false},
                                  {QStringLiteral("localAnnounceEnabled"), false},
                                  {QStringLiteral("relaysEnabled"), false},
                                  {QStringLiteral("natEnabled"), false},
                                  {QStringLiteral("urAccepted"), -1},
                                  {QStringLiteral("crashReportingEnabled"), false},
                                  {QStringLiteral("autoUpgradeIntervalH"), 0}};
        ASSERT_EQ(m.rest(QStringLiteral("PATCH"), QStringLiteral("/rest/config/options"), QJsonDocument(options).toJson()).exitCode, 0);
        const QJsonObject device{{QStringLiteral("deviceID"), other.deviceId},
                                 {QStringLiteral("addresses"), QJsonArray{QStringLiteral("tcp://127.0.0.1:%1").arg(other.syncPort)}}};
        // The peer is added at its fixed localhost sync port.
        ASSERT_EQ(m.rest(QStringLiteral("PUT"), QStringLiteral("/rest/config/devices/") + other.deviceId, QJsonDocument(device).toJson()).exitCode, 0);
        const QJsonObject folder{{QStringLiteral("id"), QStringLiteral("stashwell")},
                                 {QStringLiteral("path"), m.folder},
                                 {QStringLiteral("devices"), QJsonArray{QJsonObject{{QStringLiteral("deviceID"), m.deviceId}},
                                                                        QJsonObject{{QStringLiteral("deviceID"), other.deviceId}}}},
                                 {QStringLiteral("fsWatcherEnabled"), true},
                                 {QStringLiteral("fsWatcherDelayS"), 1},
                                 {QStringLiteral("rescanIntervalS"), 3600}};
        // The folder id "stashwell" must match the id that scan() asks to rescan. The folder is
        // shared with both devices, and the watcher's 1 s delay makes changes travel quickly.
        ASSERT_EQ(m.rest(QStringLiteral("PUT"), QStringLiteral("/rest/config/folders/stashwell"), QJsonDocument(folder).toJson()).exitCode, 0);
    }

    // The lookup follows connections, then the peer's ID, then connected. A missing key at any
    // step yields false.
    static bool connected(const SyncMachine &m, const SyncMachine &other)
    {
        const Finished f = m.rest(QStringLiteral("GET"), QStringLiteral("/rest/system/connections"));
        return QJsonDocument::fromJson(f.out).object().value(QStringLiteral("connections")).toObject().value(other.deviceId)
            .toObject().value(QStringLiteral("connected")).toBool();
    }

    // Stashwell runs under the same env -i environment as its commands. It counts as started once
    // a "hide" command exits with 0, retried for up to 30 s.
    static void startStashwell(SyncMachine &m)
    {
        m.stashwell = std::make_unique<QProcess>();
        m.stashwell->setProcessChannelMode(QProcess::MergedChannels);
        m.stashwell->start(QStringLiteral("env"), QStringList{QStringLiteral("-i")} + m.environment()
                                                      + QStringList{QStringLiteral(STASHWELL_PROGRAM)});
        ASSERT_TRUE(testsupport::waitUntil([&] { return m.command({QStringLiteral("hide")}).exitCode == 0; }, 30000))
            << "Stashwell did not start on " << m.name.toStdString() << ": " << m.stashwell->readAll().toStdString();
    }

    // Whether any file under the folder holds the bytes.
    static bool anyFileHolds(const QString &dir, const QByteArray &bytes)
    {
        // The search is recursive and reads binary files as text. The bytes are a fixed string,
        // not a pattern. Exit code 0 means a match; no match and grep errors both give false.
        const Finished f = runTool(QStringLiteral("grep"), {QStringLiteral("-r"), QStringLiteral("-l"), QStringLiteral("-a"),
                                                            QStringLiteral("-F"), QString::fromUtf8(bytes), dir});
        return f.exitCode == 0;
    }

    // The names fix each machine's role: SetUp gives the desk the display, and the laptop stays
    // offscreen.
    SyncMachine a{QStringLiteral("desk")}, b{QStringLiteral("laptop")};
};

} // namespace desktoptest
