// The command line against the real program on the display: each command
// once, with xclip reading the clipboard and sqlite3 the file; and the
// reading commands without a running program.

#include "program_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace desktoptest {
namespace {

// Command-line helpers for the tests below. They run the program as a command with the same
// environment as the running instance, place other programs' copies on the clipboard through
// xclip, and find clip ids by reading the file with SQL.
class CommandLineDesktop : public ProgramDesktop {
protected:
    // The program run as a command, with the same home as the one running.
    Finished cli(const QStringList &args, const QByteArray &input = QByteArray())
    {
        // Unlike runTool, this passes the test's environment, so the command sees the running
        // instance and its file, and it can feed standard input.
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(programPath, args);
        Finished f;
        // If the program fails to start, the returned Finished keeps inTime false and exitCode -1,
        // so any exit-code assertion after it also fails.
        if (!p.waitForStarted(ProcessTimeoutMs)) {
            ADD_FAILURE() << "cannot start " << args.join(' ').toStdString();
            return f;
        }
        p.write(input);
        // Closing the write side gives a command that reads standard input, such as add, its end
        // of input; without it that command would wait until the deadline.
        p.closeWriteChannel();
        f.inTime = testsupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, ProgramTimeoutMs);
        if (!f.inTime) {
            p.kill();
            p.waitForFinished(2000);
            ADD_FAILURE() << args.join(' ').toStdString() << " did not finish";
            return f;
        }
        // A crash maps to -1, so it can never match the 0, 1 or 2 that the tests expect.
        f.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        f.out = p.readAllStandardOutput();
        f.err = p.readAllStandardError();
        return f;
    }

    // Another program's copy, kept served by xclip until the next.
    void copy(const QByteArray &text)
    {
        // The row count is taken before xclip starts, so the wait below sees exactly this copy
        // being recorded.
        const int before = rowCount();
        auto p = std::make_unique<QProcess>();
        // With -quiet, xclip stays in the foreground and serves the selection for as long as the
        // process lives.
        p->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        ASSERT_TRUE(p->waitForStarted(ProcessTimeoutMs));
        p->write(text);
        p->closeWriteChannel();
        // The process is kept in peers rather than dropped here, so the clipboard owner stays
        // alive while the program reads it.
        peers.push_back(std::move(p));
        // This waits for exactly one new row, so each call expects the program to record this text
        // as a new row; otherwise the wait fails after ProgramTimeoutMs.
        ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == before + 1; }, ProgramTimeoutMs)) << text.data();
    }

    qint64 idOf(const QString &text)
    {
        const QJsonArray rows = query(QStringLiteral("SELECT id FROM items WHERE text = '%1'").arg(text));
        // A missing row gives 0, which a later check uses to mean that the clip is gone.
        return rows.isEmpty() ? 0 : rows.first().toObject().value(QStringLiteral("id")).toInteger();
    }

    // The title must match exactly, with the dot escaped, so a box titled "Stashwell" alone does
    // not count as the main window.
    bool windowShown() { return !visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty(); }
};

TEST_F(CommandLineDesktop, EachCommandActsOnTheRunningProgram)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    copy("first copy");
    copy("second\tcopy\nwith two lines");
    const QString first = QString::number(idOf(QStringLiteral("first copy")));
    const QString second = QString::number(idOf(QStringLiteral("second\tcopy\nwith two lines")));

    // In the list's order, a caption a line.
    Finished f = cli({QStringLiteral("list")});
    ASSERT_EQ(f.exitCode, 0) << f.err.data();
    // The newest clip comes first, and the tab and newline of the second clip become spaces in its
    // caption, so the only tab on each line is the one after the id.
    EXPECT_EQ(f.out, second.toUtf8() + "\tsecond copy with two lines\n" + first.toUtf8() + "\tfirst copy\n");
    // With --limit 1 only the newest clip is returned, which is why the single JSON entry must
    // carry the second clip's id.
    f = cli({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--limit"), QStringLiteral("1")});
    const QJsonArray json = QJsonDocument::fromJson(f.out).array();
    ASSERT_EQ(json.size(), 1) << f.out.data();
    EXPECT_EQ(json[0].toObject().value(QStringLiteral("id")).toInteger(), second.toLongLong());
    EXPECT_EQ(json[0].toObject().value(QStringLiteral("formats")).toArray().first().toString(), QStringLiteral("text"));
    // An upper-case query is expected to match the lower-case "first copy".
    f = cli({QStringLiteral("search"), QStringLiteral("FIRST")});
    EXPECT_EQ(f.out, first.toUtf8() + "\tfirst copy\n");
    f = cli({QStringLiteral("get"), second});
    // get prints the clip byte for byte, keeping its tab and newline and adding no trailing
    // newline.
    EXPECT_EQ(f.out, "second\tcopy\nwith two lines");

    // Back on the clipboard, not recorded again.
    f = cli({QStringLiteral("copy"), first});
    ASSERT_EQ(f.exitCode, 0) << f.err.data();
    // The clipboard is read as UTF8_STRING until it holds the first clip again.
    EXPECT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")) == "first copy"; }));

    // A clip from standard input; its id is printed.
    f = cli({QStringLiteral("add")}, "added from a script");
    ASSERT_EQ(f.exitCode, 0) << f.err.data();
    const qint64 added = idOf(QStringLiteral("added from a script"));
    EXPECT_EQ(f.out, QByteArray::number(added) + "\n");
    // Three rows are the two copies plus the added clip; a fourth would mean that copying a clip
    // back was recorded as a new clip.
    EXPECT_EQ(rowCount(), 3) << "the copy back was recorded again";

    EXPECT_EQ(cli({QStringLiteral("pin"), first}).exitCode, 0);
    EXPECT_EQ(query(QStringLiteral("SELECT pinned FROM items WHERE id=%1").arg(first)).first().toObject().value(QStringLiteral("pinned")).toInt(), 1);
    // The first clip is the older of the two, so it leading the list shows that pinning moves it
    // ahead of newer clips.
    EXPECT_TRUE(cli({QStringLiteral("list")}).out.startsWith(first.toUtf8() + "\t"));
    EXPECT_EQ(cli({QStringLiteral("unpin"), first}).exitCode, 0);
    EXPECT_EQ(query(QStringLiteral("SELECT pinned FROM items WHERE id=%1").arg(first)).first().toObject().value(QStringLiteral("pinned")).toInt(), 0);
    EXPECT_EQ(cli({QStringLiteral("delete"), second}).exitCode, 0);
    // idOf gives 0 here because no row with that text is left.
    EXPECT_EQ(idOf(QStringLiteral("second\tcopy\nwith two lines")), 0);

    // Errors: a missing clip or category (1), wrong usage (2).
    const struct {
        QStringList args;
        int status;
    } errors[] = {
        {{"get", "987654"}, 1},
        {{"delete", "987654"}, 1},
        {{"list", "--category", "Nowhere"}, 1},
        {{"list", "--category", "../Stashwell/Default Category"}, 1},
        {{"get", QString::number(added), "--format", "image"}, 1},
        {{"copy", "abc"}, 2},
        {{"frobnicate"}, 2},
    };
    // Every error case must give its exit status, a message that begins with "stashwell: ", and
    // nothing on standard output, so scripts that read stdout get no partial data.
    for (const auto &e : errors) {
        f = cli(e.args);
        EXPECT_EQ(f.exitCode, e.status) << e.args.join(' ').toStdString();
        EXPECT_TRUE(f.err.startsWith("stashwell: ")) << f.err.data();
        EXPECT_TRUE(f.out.isEmpty());
    }

    // The window.
    EXPECT_EQ(cli({QStringLiteral("hide")}).exitCode, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !windowShown(); }));
    EXPECT_EQ(cli({QStringLiteral("show")}).exitCode, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return windowShown(); }));
    EXPECT_EQ(cli({QStringLiteral("toggle")}).exitCode, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !windowShown(); }));
}

TEST_F(CommandLineDesktop, ACopyOfRtfAloneGoesBackWithItsWordsAsText)
{
    ASSERT_FALSE(startProgram().isEmpty());
    // A word processor's copy that offers RTF alone (LibreOffice wrote it).
    QFile fixture(QStringLiteral(STASHWELL_FIXTURES_DIR "/rtf/styled.rtf"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray rtf = fixture.readAll();
    // The peer is given a "type=file" pair, so the clipboard offers only text/rtf with the
    // fixture's bytes.
    startPeer(QStringLiteral(CLIP_OFFER_PEER), {QStringLiteral("text/rtf=") + writeFile(QStringLiteral("copy.rtf"), rtf)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, ProgramTimeoutMs));
    const QJsonObject row = query(QStringLiteral("SELECT id, kind, length(text) AS t FROM items")).first().toObject();
    EXPECT_EQ(row.value(QStringLiteral("kind")).toInt(), 4);
    // A text length of 0 shows that the stored clip had no plain text of its own.
    EXPECT_EQ(row.value(QStringLiteral("t")).toInt(), 0) << "the copy had no text";
    const QString id = QString::number(row.value(QStringLiteral("id")).toInteger());

    const QByteArray words = "Quarterly report\nThis paragraph has bold, italic, underlined and struck words, a red run "
                             "and a highlighted run.\nAn indented paragraph with x2 and H2O.\n";
    // The caption is the RTF's words with each newline turned into a space and the trailing space
    // trimmed. For example, "run.\nAn indented" becomes "run. An indented".
    EXPECT_EQ(cli({QStringLiteral("list")}).out, id.toUtf8() + "\t" + QByteArray(words).replace('\n', ' ').trimmed() + "\n");
    ASSERT_EQ(cli({QStringLiteral("copy"), id}).exitCode, 0);
    QByteArray text;
    // The assignment inside the lambda keeps the last value read, so a timeout can print what the
    // clipboard actually held.
    EXPECT_TRUE(testsupport::waitUntil([&] { return (text = readClipboard(QStringLiteral("UTF8_STRING"))) == words; },
                                       ProgramTimeoutMs))
        << text.toStdString();
    // Alongside the derived text, the original RTF bytes must be offered back unchanged.
    EXPECT_EQ(readClipboard(QStringLiteral("text/rtf")), rtf);
}

TEST_F(CommandLineDesktop, PasteGoesIntoTheWindowTheUserWorksIn)
{
    ASSERT_FALSE(startProgram().isEmpty());
    copy("older");
    copy("newest");
    PasteTarget target(QStringLiteral(PASTE_TARGET_PEER), QStringLiteral("Editor"));
    ASSERT_NE(target.window(), 0u);
    // --sync makes xdotool return only once the editor window is active, so the paste cannot go to
    // the previous window.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(target.window())});
    // As a key binding of the desktop runs it: the newest clip, then one by id.
    ASSERT_EQ(cli({QStringLiteral("paste")}).exitCode, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return target.text() == QStringLiteral("newest"); }, ProgramTimeoutMs))
        << target.text().toStdString();
    ASSERT_EQ(cli({QStringLiteral("paste"), QString::number(idOf(QStringLiteral("older")))}).exitCode, 0);
    // The second paste lands after the first in the editor, so the expected text is the two
    // joined: "newest" then "older".
    EXPECT_TRUE(testsupport::waitUntil([&] { return target.text() == QStringLiteral("newestolder"); }, ProgramTimeoutMs))
        << target.text().toStdString();
    // Still two rows: pasting places clips in the window but is not expected to record them again.
    EXPECT_EQ(rowCount(), 2);
}

// A terminal takes Ctrl+V as a character for its program: the paste types
// the keys it pastes with. xterm pastes the primary selection with
// Shift+Insert; sakura (a VTE terminal) the clipboard with Ctrl+Shift+V.
TEST_F(CommandLineDesktop, PasteGoesIntoATerminalWithTheKeysItPastesWith)
{
    ASSERT_FALSE(startProgram().isEmpty());
    const QString clip = QStringLiteral("echo pasted into a terminal\nsecond line");
    copy(clip.toUtf8());
    copy("a later copy");
    // The id is of the older clip, not the newest, so a correct result shows that paste used the
    // given id.
    const QString id = QString::number(idOf(clip));
    const struct {
        const char *name;
        QStringList command; // the script's path follows
    } terminals[] = {
        {"xterm", {QStringLiteral("xterm"), QStringLiteral("-e")}},
        {"sakura", {QStringLiteral("sakura"), QStringLiteral("-x")}},
    };
    for (const auto &t : terminals) {
        SCOPED_TRACE(t.name);
        // What reaches the terminal's program is kept in a file, a key at a time.
        const QString typed = work.filePath(QString::fromLatin1(t.name) + QStringLiteral(".typed"));
        // In the script, stty -icanon -echo lets cat receive each key as it arrives rather than
        // whole lines, and exec cat writes everything the terminal delivers into the typed file.
        const QString script = writeFile(QString::fromLatin1(t.name) + QStringLiteral(".sh"),
                                         "#!/bin/sh\nstty -icanon -echo\nexec cat > '" + typed.toUtf8() + "'\n");
        // The script must be executable for the terminal's -e or -x option to run it directly.
        ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QProcess terminal;
        terminal.setProcessEnvironment(env);
        terminal.start(t.command.first(), t.command.mid(1) << script);
        ASSERT_TRUE(terminal.waitForStarted(ProcessTimeoutMs)) << "is " << t.name << " installed?";
        QString window;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const Finished f = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(terminal.processId())});
                const QByteArrayList ids = testsupport::nonEmptyLines(f.out);
                // The last visible window of the terminal's process is taken as its main window.
                window = ids.isEmpty() ? QString() : QString::fromLatin1(ids.last());
                // The typed file exists only after the shell has opened the redirect, which shows
                // the script is running before anything is pasted.
                return !window.isEmpty() && QFile::exists(typed);
            },
            ProgramTimeoutMs))
            << "no window of " << t.name << " running the script";
        activate(window);

        ASSERT_EQ(cli({QStringLiteral("paste"), id}).exitCode, 0);
        QByteArray got;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                QFile f(typed);
                got = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                // The whole two-line clip must arrive intact, newline included, with nothing typed
                // before or after it.
                return got == clip.toUtf8();
            },
            ProgramTimeoutMs))
            << "the terminal's program got \"" << got.toStdString() << "\"";
        // Each terminal is killed before the next one starts, so only one window can take the
        // paste.
        terminal.kill();
        terminal.waitForFinished(ProcessTimeoutMs);
    }
    // Two rows: neither terminal paste added a clip.
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(CommandLineDesktop, WithoutTheProgramTheFilesAnswerWhatOnlyReads)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    copy("kept in the file");
    // The program is closed before the checks, so these commands must answer from the file alone.
    closeProgram(window);
    const QString id = QString::number(idOf(QStringLiteral("kept in the file")));

    Finished f = cli({QStringLiteral("list")});
    ASSERT_EQ(f.exitCode, 0) << f.err.data();
    EXPECT_EQ(f.out, id.toUtf8() + "\tkept in the file\n");
    // The category is given in lower case and is still expected to match.
    f = cli({QStringLiteral("search"), QStringLiteral("kept"), QStringLiteral("--category"), QStringLiteral("default category")});
    EXPECT_EQ(f.out, id.toUtf8() + "\tkept in the file\n") << f.err.data();
    f = cli({QStringLiteral("get"), id});
    EXPECT_EQ(f.out, "kept in the file");
    // Reading left the file as it was: no log, no index work.
    EXPECT_FALSE(QFile::exists(dbPath + QStringLiteral("-wal")) && QFileInfo(dbPath + QStringLiteral("-wal")).size() > 0);
    // show takes no id, while the other three take the clip's id; all four need the running
    // program and must say "not running" with status 1.
    for (const char *command : {"copy", "paste", "delete", "show"}) {
        f = cli(QString::fromLatin1(command) == QLatin1String("show") ? QStringList{QStringLiteral("show")}
                                                                    : QStringList{QString::fromLatin1(command), id});
        EXPECT_EQ(f.exitCode, 1) << command;
        EXPECT_TRUE(f.err.contains("not running")) << command << ": " << f.err.data();
    }
    // The failed delete left the single row in place.
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(CommandLineDesktop, AFileDeletedByAnotherProgramIsMadeAnewNotWrittenIntoTheVoid)
{
    ASSERT_FALSE(startProgram().isEmpty());
    copy("before the deletion");
    // The file and its -wal and -shm companions are all removed while the program is still
    // running.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(dbPath + suffix);
    // The history starts over in a new file, as it does for a copy.
    Finished f = cli({QStringLiteral("list")});
    EXPECT_EQ(f.exitCode, 0) << f.err.data();
    // An empty list with status 0 shows that a new, empty history replaced the deleted file.
    EXPECT_TRUE(f.out.isEmpty()) << f.out.data();
    f = cli({QStringLiteral("add")}, "after the deletion");
    ASSERT_EQ(f.exitCode, 0) << f.err.data();
    f = cli({QStringLiteral("list")});
    EXPECT_TRUE(f.out.endsWith("\tafter the deletion\n")) << f.out.data();
    // None of the old history may come back through a handle still open on the removed file.
    EXPECT_FALSE(f.out.contains("before")) << f.out.data();
    EXPECT_EQ(rowCount(), 1);
}

// The README's picker and key binding lines, run as they are written, with
// the picker's keys typed as a user types them.
TEST_F(CommandLineDesktop, TheReadmesPickerRecipesWorkAsWritten)
{
    QFile readme(QStringLiteral(STASHWELL_README));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    QStringList recipes;
    // Only lines that pipe into "xargs -r stashwell " are taken as recipes. When a line contains "
    // exec ", only the text after those six characters is kept, which is the command a key binding
    // would run.
    for (const QByteArray &line : readme.readAll().split('\n'))
        if (line.contains("| xargs -r stashwell "))
            recipes.append(QString::fromUtf8(line.contains(" exec ") ? line.mid(line.indexOf(" exec ") + 6) : line));
    // At least four recipes must be found; fewer would mean the README and this test no longer
    // match.
    ASSERT_GE(recipes.size(), 4);

    ASSERT_FALSE(startProgram().isEmpty());
    copy("alpha one");
    copy("beta two");
    copy("gamma three");
    // Putting the program's folder first on PATH makes the bare "stashwell" in each recipe run the
    // build under test.
    env.insert(QStringLiteral("PATH"), QFileInfo(programPath).absolutePath() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    PasteTarget target(QStringLiteral(PASTE_TARGET_PEER), QStringLiteral("Editor"));
    ASSERT_NE(target.window(), 0u);
    for (const QString &recipe : recipes) {
        SCOPED_TRACE(recipe.toStdString());
        // Something else on the clipboard first, and the editor in front.
        cli({QStringLiteral("copy"), QString::number(idOf(QStringLiteral("alpha one")))});
        ASSERT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")) == "alpha one"; }));
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(target.window())});
        const QString before = target.text();

        QProcess shell;
        QProcessEnvironment shellEnv = env;
        QStringList args{QStringLiteral("-c"), recipe};
        QString program = QStringLiteral("sh");
        // fzf needs a terminal: script -qec runs the recipe in a pseudo-terminal, returns the
        // child's exit status and discards its typescript to /dev/null. --query=beta with
        // --select-1 picks the single match without any keys typed.
        const bool fzf = recipe.contains(QLatin1String("fzf"));
        if (fzf) {
            // A terminal of its own, and the choice given as fzf's default options.
            shellEnv.insert(QStringLiteral("FZF_DEFAULT_OPTS"), QStringLiteral("--query=beta --select-1"));
            shellEnv.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
            program = QStringLiteral("script");
            args = {QStringLiteral("-qec"), recipe, QStringLiteral("/dev/null")};
        }
        shell.setProcessEnvironment(shellEnv);
        shell.start(program, args);
        ASSERT_TRUE(shell.waitForStarted(ProcessTimeoutMs));
        if (!fzf) {
            // The graphical pickers are driven by waiting for their window class, then typing
            // "beta" and Return as a user would.
            const QString picker = recipe.contains(QLatin1String("rofi")) ? QStringLiteral("rofi") : QStringLiteral("dmenu");
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return xdotool({QStringLiteral("search"), QStringLiteral("--class"), picker}).exitCode == 0; },
                ProgramTimeoutMs))
                << "no " << picker.toStdString() << " window";
            xdotool({QStringLiteral("type"), QStringLiteral("beta")});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return shell.state() == QProcess::NotRunning; }, ProgramTimeoutMs));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().data();
        // A recipe that ends in paste must append "beta two" after whatever the editor held
        // before; any other recipe must leave "beta two" on the clipboard.
        if (recipe.endsWith(QLatin1String("paste")))
            EXPECT_TRUE(testsupport::waitUntil([&] { return target.text() == before + QStringLiteral("beta two"); },
                                               ProgramTimeoutMs))
                << target.text().toStdString();
        else
            EXPECT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")) == "beta two"; }));
    }
    // After every recipe the history still holds only the three copies.
    EXPECT_EQ(rowCount(), 3);
}

} // namespace
} // namespace desktoptest
