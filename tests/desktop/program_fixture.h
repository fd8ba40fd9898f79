#pragma once

// The real program as a child on the X display, with a home of its own, and
// what its tests do to it with xdotool.

#include "desktop_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace desktoptest {

inline constexpr int ProgramTimeoutMs = 20000;

class ProgramDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::onXDisplay());
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(work.isValid());
        const QDir root(home.path());
        for (const char *sub : {"data", "config", "cache", "runtime"})
            ASSERT_TRUE(root.mkpath(QString::fromLatin1(sub)));
        ASSERT_TRUE(QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        dataDir = root.filePath(QStringLiteral("data/Stashwell"));
        dbPath = dataDir + QStringLiteral("/Default Category.db");
        iniPath = dataDir + QStringLiteral("/settings.ini");
        // No test here asks the update server, unless it sets one.
        setUpdateServer(QString());
    }

    void TearDown() override
    {
        if (HasFailure() && program)
            std::cerr << "program output:\n" << programOutput().toStdString() << std::endl;
        stop(program);
        for (auto &p : peers)
            stop(p);
    }

    static void stop(std::unique_ptr<QProcess> &p)
    {
        if (p && p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(2000);
        }
        p.reset();
    }

    QString programOutput() const
    {
        return program ? QString::fromLocal8Bit(program->readAllStandardError() + program->readAllStandardOutput())
                       : QString();
    }

    // settings.ini with nothing but the update server (empty: no check).
    void setUpdateServer(const QString &server)
    {
        ASSERT_TRUE(QDir().mkpath(dataDir));
        QFile ini(iniPath);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[update]\r\nserver=" + server.toUtf8() + "\r\n");
    }

    // Starts the program and waits for its main window and its database;
    // answers the window's id.
    QString startProgram()
    {
        program = std::make_unique<QProcess>();
        program->setProcessEnvironment(env);
        program->start(programPath, {});
        if (!program->waitForStarted(ProcessTimeoutMs)) {
            ADD_FAILURE() << "the program did not start: " << program->errorString().toStdString();
            return {};
        }
        QString id;
        const bool shown = testsupport::waitUntil(
            [&] {
                id = visibleWindow(QStringLiteral("^Stashwell 2\\.4$"));
                return !id.isEmpty() || program->state() == QProcess::NotRunning;
            },
            ProgramTimeoutMs);
        if (!shown || id.isEmpty()) {
            ADD_FAILURE() << "no main window; program output: " << programOutput().toStdString();
            return {};
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(dbPath); }, ProgramTimeoutMs))
            << dbPath.toStdString();
        return id;
    }

    // Closes the program as a user does, through the window manager, so
    // that it goes through its normal shutdown; expects a clean exit.
    void closeProgram(const QString &window)
    {
        activate(window);
        EXPECT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}).exitCode, 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return program->state() == QProcess::NotRunning; }, ProgramTimeoutMs))
            << "the program did not exit after alt+F4";
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0) << programOutput().toStdString();
    }

    // The id of the one visible window whose name matches the pattern, or
    // empty.
    static QString visibleWindow(const QString &namePattern)
    {
        const Finished f = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    namePattern});
        const QByteArrayList ids = testsupport::nonEmptyLines(f.out);
        return f.exitCode == 0 && ids.size() == 1 ? QString::fromLatin1(ids.first()) : QString();
    }

    static void activate(const QString &window)
    {
        EXPECT_EQ(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}).exitCode, 0);
    }

    static void pressKey(const QString &key)
    {
        EXPECT_EQ(xdotool({QStringLiteral("key"), key}).exitCode, 0) << key.toStdString();
    }

    // The window as xdotool sees it; an empty rectangle when it cannot say.
    static QRect geometry(const QString &window)
    {
        const Finished f = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        QMap<QByteArray, int> v;
        for (const QByteArray &line : testsupport::nonEmptyLines(f.out)) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                v.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
    }

    // Resizes and moves the window as a user would, away from where it is;
    // answers where the window manager put it (empty when it did not).
    QRect moveAndResize(const QString &window, const QRect &wanted)
    {
        const QRect placed = geometry(window);
        EXPECT_FALSE(placed.isEmpty());
        EXPECT_EQ(xdotool({QStringLiteral("windowsize"), window, QString::number(wanted.width()),
                           QString::number(wanted.height())})
                      .exitCode,
                  0);
        EXPECT_EQ(xdotool({QStringLiteral("windowmove"), window, QString::number(wanted.x()), QString::number(wanted.y())})
                      .exitCode,
                  0);
        QRect moved;
        if (!testsupport::waitUntil(
                [&] {
                    moved = geometry(window);
                    return moved.size() == wanted.size() && moved.topLeft() != placed.topLeft();
                },
                ProgramTimeoutMs)) {
            ADD_FAILURE() << "the window manager did not move the window; it is at " << moved.x() << "," << moved.y()
                          << " " << moved.width() << "x" << moved.height();
            return {};
        }
        return moved;
    }

    // Clicks a point of the window, in its own coordinates.
    static void click(const QString &window, int x, int y)
    {
        EXPECT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                           QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
                      .exitCode,
                  0);
    }

    // The rows a query gives, read by sqlite3 beside the running program
    // (in the default category's file unless another is named).
    QJsonArray query(const QString &sql, const QString &db = QString()) const
    {
        // The program may hold the file's lock for a moment (a new category
        // being set up): sqlite3 waits for it as the program's readers do.
        const Finished f = runTool(QStringLiteral("sqlite3"), {QStringLiteral("-json"), QStringLiteral("-cmd"),
                                                               QStringLiteral(".timeout 5000"),
                                                               db.isEmpty() ? dbPath : db, sql});
        EXPECT_EQ(f.exitCode, 0) << sql.toStdString() << ": " << f.err.toStdString();
        return QJsonDocument::fromJson(f.out).array(); // no rows print nothing
    }

    int rowCount(const QString &db = QString()) const
    {
        const QJsonArray rows = query(QStringLiteral("SELECT COUNT(*) AS n FROM items"), db);
        return rows.isEmpty() ? -1 : rows.first().toObject().value(QStringLiteral("n")).toInt(-1);
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString file = work.filePath(name);
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << file.toStdString();
        return file;
    }

    // Another program takes the clipboard and keeps serving it.
    void startPeer(const QString &peer, const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        p->start(peer, args);
        EXPECT_TRUE(p->waitForStarted(ProcessTimeoutMs)) << peer.toStdString();
        peers.push_back(std::move(p));
    }

    // Another program reads the clipboard in one target.
    static QByteArray readClipboard(const QString &target)
    {
        const Finished f = runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                             QStringLiteral("clipboard"), QStringLiteral("-t"), target});
        return f.exitCode == 0 ? f.out : QByteArray();
    }

    QTemporaryDir home; // the child's home
    QTemporaryDir work; // what the peers offer
    QProcessEnvironment env;
    QString dataDir, dbPath, iniPath;
    QString programPath = QStringLiteral(STASHWELL_PROGRAM);
    std::unique_ptr<QProcess> program;
    std::vector<std::unique_ptr<QProcess>> peers;
};

} // namespace desktoptest
