// The real program runs as a child on the X display with a home of its own.
// Other programs copy (xclip, clip_offer_peer); each copy becomes one row of
// the database. Selecting rows with the keyboard puts them back on the
// clipboard, where xclip reads them. The program is closed as a user closes
// it and started again: the clips and the window's place and size are kept.

#include "desktop_support.h"
#include "program_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <iostream>
#include <csignal>
#include <memory>
#include <vector>

#include <X11/Xlib.h>

using namespace desktoptest;

namespace {

// Another program that says it keeps the clipboard when its owner quits (a
// clipboard manager) and never answers anything.
class SilentClipboardManager {
public:
    SilentClipboardManager()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        const Atom manager = XInternAtom(m_display, "CLIPBOARD_MANAGER", False);
        XSetSelectionOwner(m_display, manager, window, CurrentTime);
        m_owns = XGetSelectionOwner(m_display, manager) == window;
    }
    ~SilentClipboardManager()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool owns() const { return m_owns; }

private:
    Display *m_display = nullptr;
    bool m_owns = false;
};

TEST_F(ProgramDesktop, CopiesAreKeptRestoredBySelectionAndSurviveARestart)
{
    // --- First run: an empty history.
    QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_EQ(rowCount(), 0);

    QImage img(11, 7, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(20 * x, 30 * y, 150));
    const QByteArray png = testsupport::encodeImage(img, "PNG");
    const QString text = QStringLiteral("Hello from xclip \u00E9\u4E16");
    const QString htmlText = QStringLiteral("Gr\u00FC\u00DFe link");
    const QByteArray markup = "<meta charset='utf-8'><b>Gr\xC3\xBC\xC3\x9F" "e</b> <a href=\"https://example.org\">link</a>";
    const QString fileA = writeFile(QStringLiteral("report one.txt"), "a");
    const QString fileB = writeFile(QStringLiteral("\u00FCber \u65E5\u672C.txt"), "b");
    const QByteArray urlA = QUrl::fromLocalFile(fileA).toEncoded();
    const QByteArray urlB = QUrl::fromLocalFile(fileB).toEncoded();

    const auto xclipOffers = [&](const char *target, const QString &payload) {
        return std::make_pair(QStringLiteral("xclip"),
                              QStringList{QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), QString::fromLatin1(target), QStringLiteral("-i"), payload});
    };
    const auto column = [](const QJsonObject &row, const char *name) {
        return row.value(QString::fromLatin1(name)).toString();
    };

    struct Copy {
        const char *name;
        std::pair<QString, QStringList> peer;
        int kind;
        std::function<void(const QJsonObject &)> check;
    };
    const QList<Copy> copies = {
        {"text", xclipOffers("UTF8_STRING", writeFile(QStringLiteral("text"), text.toUtf8())), 1,
         [&](const QJsonObject &r) { EXPECT_EQ(column(r, "text"), text); }},
        {"HTML from a browser",
         {QStringLiteral(CLIP_OFFER_PEER),
          {QStringLiteral("text/plain=") + writeFile(QStringLiteral("plain"), htmlText.toUtf8()),
           QStringLiteral("text/html=") + writeFile(QStringLiteral("markup"), markup)}},
         2,
         [&](const QJsonObject &r) {
             EXPECT_EQ(column(r, "text"), htmlText);
             EXPECT_EQ(column(r, "html_raw_type"), QStringLiteral("blob"));
         }},
        {"PNG image", xclipOffers("image/png", writeFile(QStringLiteral("image.png"), png)), 3,
         [&](const QJsonObject &r) {
             EXPECT_EQ(column(r, "image_raw_format"), QStringLiteral("PNG"));
             EXPECT_EQ(column(r, "image_raw_hex").toLatin1(), png.toHex().toUpper());
         }},
        {"file list", xclipOffers("text/uri-list", writeFile(QStringLiteral("uris"), urlA + "\r\n" + urlB + "\r\n")), 5,
         [&](const QJsonObject &r) { EXPECT_EQ(column(r, "files"), fileA + QStringLiteral("\r\n") + fileB + QStringLiteral("\r\n")); }},
    };

    for (const Copy &c : copies) {
        SCOPED_TRACE(c.name);
        const int before = rowCount();
        startPeer(c.peer.first, c.peer.second);
        int after = before;
        EXPECT_TRUE(testsupport::waitUntil([&] { return (after = rowCount()) != before; }, ProgramTimeoutMs))
            << "no new row; program output: " << programOutput().toStdString();
        ASSERT_EQ(after, before + 1);
        const QJsonArray rows = query(QStringLiteral(
            "SELECT kind, text, files, image_raw_format, typeof(html_raw) AS html_raw_type, "
            "hex(image_raw) AS image_raw_hex FROM items ORDER BY id DESC LIMIT 1"));
        ASSERT_EQ(rows.size(), 1);
        const QJsonObject row = rows.first().toObject();
        EXPECT_EQ(row.value(QStringLiteral("kind")).toInt(), c.kind);
        c.check(row);
    }
    const QJsonArray storedRows = query(QStringLiteral("SELECT id, kind FROM items ORDER BY id"));
    ASSERT_EQ(storedRows.size(), 4);

    // --- Selecting rows with the keyboard. Rows are newest first: files,
    // image, HTML, text. The text clip was selected by the program when it
    // came as the first row, and stays selected while the others arrive
    // above it. Down in the filter only moves the focus to the list.
    using Check = std::function<bool(const QByteArray &)>;
    const auto equals = [](QByteArray expected) { return Check([expected](const QByteArray &out) { return out == expected; }); };
    struct Read {
        const char *target;
        Check matches;
    };
    struct Select {
        const char *key;
        const char *row;
        QList<Read> reads; // the first one tells that the clip has arrived
    };
    const QList<Select> selections = {
        {"Up", "HTML", {{"text/html", equals(markup)}, {"UTF8_STRING", equals(htmlText.toUtf8())}}},
        {"Up", "image", {{"image/png", equals(png)}}},
        {"Up", "files",
         {{"text/uri-list", [&](const QByteArray &out) { return testsupport::nonEmptyLines(out) == QByteArrayList{urlA, urlB}; }}}},
        {"End", "text", {{"UTF8_STRING", equals(text.toUtf8())}}},
    };
    const auto expectClipboard = [](const QList<Read> &reads) {
        for (const Read &r : reads) {
            QByteArray out;
            EXPECT_TRUE(testsupport::waitUntil([&] { return r.matches(out = readClipboard(QString::fromLatin1(r.target))); },
                                               ProgramTimeoutMs))
                << r.target << " gave: " << out.left(300).toStdString();
        }
    };

    activate(window);
    pressKey(QStringLiteral("Down"));
    bool tipSeen = false;
    for (const Select &s : selections) {
        SCOPED_TRACE(s.row);
        pressKey(QString::fromLatin1(s.key));
        if (!tipSeen) {
            // The first selection by the user explains itself once, in a box
            // titled with the program's name.
            QString box;
            ASSERT_TRUE(testsupport::waitUntil([&] { return !(box = visibleWindow(QStringLiteral("^Stashwell$"))).isEmpty(); },
                                               ProgramTimeoutMs))
                << "no tip box after the first selection";
            activate(box);
            pressKey(QStringLiteral("Return"));
            ASSERT_TRUE(testsupport::waitUntil([&] { return visibleWindow(QStringLiteral("^Stashwell$")).isEmpty(); },
                                               ProgramTimeoutMs))
                << "the tip box stayed open";
            tipSeen = true;
            activate(window);
        }
        expectClipboard(s.reads);
    }
    // What the program put back is not taken for new clips.
    EXPECT_EQ(query(QStringLiteral("SELECT id, kind FROM items ORDER BY id")), storedRows);

    // --- The window is moved and resized as a user would, away from where
    // a first start centres it, then the program is closed.
    const QRect moved = moveAndResize(window, QRect(120, 90, 520, 640));
    ASSERT_FALSE(moved.isEmpty());

    closeProgram(window);
    ASSERT_TRUE(QFile::exists(iniPath));
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        ASSERT_TRUE(ini.childGroups().contains(QStringLiteral("form"))) << ini.childGroups().join(',').toStdString();
        // The stored size is the window's inner size, as xdotool reports it.
        // The stored place is the frame's corner, while xdotool reports the
        // inner window, which lies inside the frame's border and title bar:
        // it is right of and below the stored place by at most the frame's
        // decoration.
        EXPECT_EQ(ini.value(QStringLiteral("form/width")).toInt(), moved.width());
        EXPECT_EQ(ini.value(QStringLiteral("form/height")).toInt(), moved.height());
        const int dx = moved.x() - ini.value(QStringLiteral("form/left"), -1000).toInt();
        const int dy = moved.y() - ini.value(QStringLiteral("form/top"), -1000).toInt();
        EXPECT_TRUE(dx >= 0 && dx <= 64 && dy >= 0 && dy <= 64) << "offset " << dx << "," << dy;
        EXPECT_TRUE(ini.value(QStringLiteral("ui/SelectionCopyHintShown")).toBool());
    }

    // --- Second run: the same clips, the same place and size. The same
    // window manager frames the window again the same way, so xdotool must
    // report exactly the geometry it had before closing.
    window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(query(QStringLiteral("SELECT id, kind FROM items ORDER BY id")), storedRows);
    QRect restored;
    EXPECT_TRUE(testsupport::waitUntil([&] { return (restored = geometry(window)) == moved; }, ProgramTimeoutMs))
        << "before closing " << moved.x() << "," << moved.y() << " " << moved.width() << "x" << moved.height()
        << ", after restarting " << restored.x() << "," << restored.y() << " " << restored.width() << "x"
        << restored.height();

    // The program has its clips too: after a start the first row (files) is
    // selected, End selects the text clip and puts it back. The tip is not
    // shown again, so Home then reaches the list as well.
    activate(window);
    pressKey(QStringLiteral("Down"));
    pressKey(QStringLiteral("End"));
    expectClipboard({{"UTF8_STRING", equals(text.toUtf8())}});
    pressKey(QStringLiteral("Home"));
    expectClipboard(
        {{"text/uri-list", [&](const QByteArray &out) { return testsupport::nonEmptyLines(out) == QByteArrayList{urlA, urlB}; }}});

    closeProgram(window);
    EXPECT_EQ(query(QStringLiteral("SELECT id, kind FROM items ORDER BY id")), storedRows);
}

TEST_F(ProgramDesktop, CtrlGravePastesTheNewestClipIntoTheEditorInFront)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    startPeer(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-i"), writeFile(QStringLiteral("clip"), "pasted by the program")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, ProgramTimeoutMs)) << programOutput().toStdString();

    PasteTarget editor(QStringLiteral(PASTE_TARGET_PEER), QStringLiteral("Editor"));
    ASSERT_NE(editor.window(), 0u);
    activate(QString::number(editor.window()));
    pressKey(QStringLiteral("ctrl+grave"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return editor.text() == QStringLiteral("pasted by the program"); },
                                       ProgramTimeoutMs))
        << "the editor holds \"" << editor.text().toStdString() << "\"; program output: " << programOutput().toStdString();
    closeProgram(window);
}

TEST_F(ProgramDesktop, ACategoryMadeWithTheAddButtonTakesTheNextCopy)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    activate(window);
    // The add button is the first of the three 30 px buttons at the right
    // end of the top band (8 px margin, 6 px apart), on its first row.
    click(window, geometry(window).width() - 95, 21);
    QString dialog;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(dialog = visibleWindow(QStringLiteral("^New Category$"))).isEmpty(); },
                                       ProgramTimeoutMs))
        << "no dialog after a click on the add button";
    // Typed as real keys, into the dialog in front.
    activate(dialog);
    EXPECT_EQ(xdotool({QStringLiteral("type"), QStringLiteral("Work Notes")}).exitCode, 0);
    pressKey(QStringLiteral("Return"));
    const QString work = dataDir + QStringLiteral("/Work Notes.db");
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(work); }, ProgramTimeoutMs)) << programOutput().toStdString();

    startPeer(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-i"), writeFile(QStringLiteral("clip"), "into the new category")});
    EXPECT_TRUE(testsupport::waitUntil([&] { return rowCount(work) == 1; }, ProgramTimeoutMs)) << programOutput().toStdString();
    const QJsonArray rows = query(QStringLiteral("SELECT text FROM items"), work);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("into the new category"));
    EXPECT_EQ(rowCount(), 0);
    closeProgram(window);
}

TEST_F(ProgramDesktop, ATerminationSignalEndsTheRunAsClosingTheWindowDoes)
{
    // A logout is over in a second; this bound only tells an end that waits
    // from one that does not.
    constexpr qint64 EndBoundMs = 3000;
    std::unique_ptr<SilentClipboardManager> manager;
    const auto copy = [&](const QByteArray &text) {
        const int before = rowCount();
        startPeer(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                            QStringLiteral("-i"), writeFile(QStringLiteral("clip"), text)});
        ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == before + 1; }, ProgramTimeoutMs));
    };
    struct State {
        const char *name;
        int signal;
        std::function<void(const QString &window)> enter;
        bool stateCanBeSaved = true;
    };
    const State states[] = {
        {"idle, hung up", SIGHUP, [](const QString &) {}},
        {"idle, interrupted", SIGINT, [](const QString &) {}},
        // A question open at that moment is not taken as answered: Clear
        // All (the fourth button of the second band) asks, and the clip stays.
        {"a question open", SIGTERM,
         [&](const QString &window) {
             copy("survives the signal");
             click(window, 117, 77);
             ASSERT_TRUE(testsupport::waitUntil([&] { return !visibleWindow(QStringLiteral("^Stashwell$")).isEmpty(); },
                                                ProgramTimeoutMs))
                 << "no question after Clear All";
         }},
        // The program holds what a program that quit had copied, and offers
        // it at its end to a clipboard manager that never answers.
        {"a silent clipboard manager", SIGTERM,
         [&](const QString &) {
             manager = std::make_unique<SilentClipboardManager>();
             ASSERT_TRUE(manager->owns());
             copy("outlives its owner");
             peers.back()->kill();
             peers.back()->waitForFinished(ProcessTimeoutMs);
             ASSERT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")) == "outlives its owner"; },
                                                ProgramTimeoutMs))
                 << "the program did not take the clipboard over";
         }},
        // The window state cannot be written (a full disk; here a folder is
        // where the file was): that is said, and nobody is asked.
        {"the window state cannot be written", SIGTERM,
         [&](const QString &) {
             ASSERT_TRUE(QFile::remove(iniPath));
             ASSERT_TRUE(QDir().mkdir(iniPath));
         },
         false},
    };
    int step = 0;
    for (const State &s : states) {
        SCOPED_TRACE(s.name);
        ++step;
        const QString window = startProgram();
        ASSERT_FALSE(window.isEmpty());
        activate(window);
        const QRect moved = moveAndResize(window, QRect(100 + 40 * step, 80 + 30 * step, 480 + 20 * step, 600));
        ASSERT_FALSE(moved.isEmpty());
        s.enter(window);
        if (HasFatalFailure())
            return;
        const int clips = rowCount();

        QElapsedTimer ending;
        ending.start();
        ASSERT_EQ(::kill(pid_t(program->processId()), s.signal), 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return program->state() == QProcess::NotRunning; }, ProgramTimeoutMs))
            << "still running; output: " << programOutput().toStdString();
        EXPECT_LT(ending.elapsed(), EndBoundMs);
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0) << programOutput().toStdString();
        EXPECT_EQ(rowCount(), clips);
        manager.reset();
        if (!s.stateCanBeSaved) {
            EXPECT_TRUE(programOutput().contains(QStringLiteral("Cannot write the file")));
            EXPECT_TRUE(QDir(iniPath).removeRecursively());
            continue;
        }
        {
            QSettings ini(iniPath, QSettings::IniFormat);
            EXPECT_EQ(ini.value(QStringLiteral("form/width")).toInt(), moved.width());
            EXPECT_EQ(ini.value(QStringLiteral("form/height")).toInt(), moved.height());
            EXPECT_TRUE(ini.contains(QStringLiteral("ui/SelectionCopyHintShown")));
        }
        // The next start puts the window where it was.
        const QString again = startProgram();
        ASSERT_FALSE(again.isEmpty());
        QRect restored;
        EXPECT_TRUE(testsupport::waitUntil([&] { return (restored = geometry(again)) == moved; }, ProgramTimeoutMs))
            << restored.x() << "," << restored.y() << " " << restored.width() << "x" << restored.height();
        closeProgram(again);
    }
}

TEST_F(ProgramDesktop, ASecondStartShowsTheFirstWindowAndChangesNothing)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    const auto copy = [&](const char *name, const QByteArray &text) {
        startPeer(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                            QStringLiteral("-i"), writeFile(QString::fromLatin1(name), text)});
    };
    copy("first", "pasted by its own hotkey");
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, ProgramTimeoutMs));
    // Ctrl+Alt+K for the first clip, taken up at the next refresh.
    query(QStringLiteral("UPDATE items SET hotkey_mods=3, hotkey_vk=75, hotkey_text='Ctrl+Alt+K' WHERE id=1"));
    copy("second", "a later clip");
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 2; }, ProgramTimeoutMs));
    const QJsonArray before = query(QStringLiteral("SELECT id, hotkey_mods, hotkey_vk, hotkey_text FROM items ORDER BY id"));

    ASSERT_EQ(xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}).exitCode, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return visibleWindow(QStringLiteral("^Stashwell 2\\.4$")).isEmpty(); },
                                       ProgramTimeoutMs));

    const auto settingsNow = [&] {
        QFile f(iniPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray settingsBefore = settingsNow();
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(STASHWELL_PROGRAM), {});
    ASSERT_TRUE(second.waitForFinished(ProgramTimeoutMs)) << "the second start did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    // The first window is back in front; nothing else changed.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return visibleWindow(QStringLiteral("^Stashwell 2\\.4$")) == window
                && xdotool({QStringLiteral("getactivewindow")}).out.trimmed() == window.toLatin1();
        },
        ProgramTimeoutMs))
        << "the first window was not shown";
    EXPECT_EQ(query(QStringLiteral("SELECT id, hotkey_mods, hotkey_vk, hotkey_text FROM items ORDER BY id")), before);
    EXPECT_EQ(settingsNow(), settingsBefore) << "the second start wrote the settings";

    // The first program still holds the clip's hotkey.
    PasteTarget editor(QStringLiteral(PASTE_TARGET_PEER), QStringLiteral("Editor"));
    ASSERT_NE(editor.window(), 0u);
    activate(QString::number(editor.window()));
    pressKey(QStringLiteral("ctrl+alt+k"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return editor.text() == QStringLiteral("pasted by its own hotkey"); },
                                       ProgramTimeoutMs))
        << "the editor holds \"" << editor.text().toStdString() << "\"";
    closeProgram(window);
}

TEST_F(ProgramDesktop, TheClipboardOutlivesTheProgramThatCopied)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    const QByteArray text = "Gr\xC3\xBC\xC3\x9F" "e from a program that quits";
    const QByteArray markup = "<meta charset='utf-8'><b>Gr\xC3\xBC\xC3\x9F" "e</b> from a program that quits";
    const QStringList textAndHtml = {QStringLiteral("text/plain=") + writeFile(QStringLiteral("plain"), text),
                                     QStringLiteral("text/html=") + writeFile(QStringLiteral("markup"), markup)};
    const auto quitLastPeer = [&] {
        peers.back()->kill();
        peers.back()->waitForFinished(ProcessTimeoutMs);
    };
    const auto texts = [&] {
        QStringList out;
        for (const QJsonValue &row : query(QStringLiteral("SELECT text FROM items ORDER BY id")))
            out.append(row.toObject().value(QStringLiteral("text")).toString());
        return out;
    };

    startPeer(QStringLiteral(CLIP_OFFER_PEER), textAndHtml);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, ProgramTimeoutMs));
    quitLastPeer();
    EXPECT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")) == text; }, ProgramTimeoutMs));
    EXPECT_EQ(readClipboard(QStringLiteral("text/html")), markup);

    // The same copy again is a repeat: the clipboard never went empty in
    // between. The copying program quits while the program reads it (after
    // the HTML was served, the reading finishes before the quit is seen),
    // and its content is taken over again.
    startPeer(QStringLiteral(TARGET_OFFER_PEER), {QStringLiteral("UTF8_STRING=") + writeFile(QStringLiteral("plain"), text),
                                                  QStringLiteral("text/html=") + writeFile(QStringLiteral("markup"), markup)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return peers.back()->peek(4096).contains("served text/html"); }, ProgramTimeoutMs));
    quitLastPeer();
    EXPECT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("text/html")) == markup; }, ProgramTimeoutMs));
    EXPECT_EQ(texts(), QStringList{QString::fromUtf8(text)});

    // A large text is served in pieces after its owner has gone.
    const QByteArray large(3 * 1024 * 1024, 'L');
    startPeer(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-i"), writeFile(QStringLiteral("large"), large)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 2; }, ProgramTimeoutMs));
    quitLastPeer();
    QByteArray served;
    EXPECT_TRUE(testsupport::waitUntil([&] { return (served = readClipboard(QStringLiteral("UTF8_STRING"))) == large; },
                                       ProgramTimeoutMs))
        << served.size() << " bytes: " << served.left(40).toStdString();

    // A password manager's secret goes with its owner, as it meant.
    startPeer(QStringLiteral(CLIP_OFFER_PEER), {QStringLiteral("text/plain=") + writeFile(QStringLiteral("secret"), "hunter2"),
                                                QStringLiteral("x-kde-passwordManagerHint=") + writeFile(QStringLiteral("hint"), "secret")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")) == "hunter2"; }, ProgramTimeoutMs));
    quitLastPeer();
    // Nothing can show that something never happens; a second and a half
    // is far longer than the takeover takes above.
    EXPECT_FALSE(testsupport::waitUntil([&] { return !readClipboard(QStringLiteral("UTF8_STRING")).isEmpty(); }, 1500));
    EXPECT_EQ(rowCount(), 2);
    closeProgram(window);
}

TEST_F(ProgramDesktop, CopiesWhoseOwnersQuitAtOnceAreAllKept)
{
    // Each copying program quits as soon as its copy has been read, and the
    // next one copies at once: every copy is kept, in order, and the
    // clipboard holds the last one.
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    constexpr int Copies = 100;
    QStringList expected;
    for (int i = 1; i <= Copies; ++i) {
        const QString text = QStringLiteral("copy %1 of a program that quits at once").arg(i);
        expected.append(text);
        Peer owner(QStringLiteral(TARGET_OFFER_PEER),
                   {QStringLiteral("--quit-after=UTF8_STRING"),
                    QStringLiteral("UTF8_STRING=") + writeFile(QStringLiteral("copy%1").arg(i), text.toUtf8())});
        ASSERT_TRUE(owner.waitForLine("served UTF8_STRING").has_value()) << owner.whyNot();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !owner.running(); })) << "the owner did not quit";
    }
    const auto texts = [&] {
        QStringList out;
        for (const QJsonValue &row : query(QStringLiteral("SELECT text FROM items ORDER BY id")))
            out.append(row.toObject().value(QStringLiteral("text")).toString());
        return out;
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return rowCount() == Copies; }, ProgramTimeoutMs)) << rowCount() << " kept";
    EXPECT_EQ(texts(), expected);
    EXPECT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")) == expected.last().toUtf8(); },
                                       ProgramTimeoutMs));
    closeProgram(window);
}

TEST_F(ProgramDesktop, TheXServerGoingAwayEndsTheProgramWithoutACrash)
{
    // At the end of a session the X server goes, and every connection of the
    // program notices at once; the program ends as Qt ends it (status 1),
    // whichever thread noticed first.
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        QProcess xserver;
        xserver.setProcessChannelMode(QProcess::SeparateChannels);
        // The display's number comes on the descriptor named, here standard output.
        xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray number;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            number += xserver.readAllStandardOutput();
            return number.contains('\n');
        }, ProgramTimeoutMs)) << "no display from Xvfb";
        const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        QProcessEnvironment onIt = env;
        onIt.insert(QStringLiteral("DISPLAY"), display);
        // Xvfb names its display before it takes connections on it, and the
        // program does not wait for a display that refuses it. (Without
        // -noreset, the probe's leaving would reset the server, and a
        // connection during the reset is refused.)
        ASSERT_TRUE(testsupport::waitUntil([&] {
            QProcess probe;
            probe.setProcessEnvironment(onIt);
            probe.start(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
            return probe.waitForFinished(ProcessTimeoutMs) && probe.exitCode() == 0;
        }, ProgramTimeoutMs)) << "Xvfb took no connection on " << display.toStdString();
        QProcess stashwell;
        stashwell.setProcessEnvironment(onIt);
        stashwell.start(programPath, {});
        ASSERT_TRUE(stashwell.waitForStarted(ProgramTimeoutMs));
        // A copy on that display, read by the program's reading thread (the
        // database may not be there yet: sqlite3 then fails and it waits).
        const auto stored = [&] {
            const Finished f = runTool(QStringLiteral("sqlite3"), {dbPath, QStringLiteral("SELECT COUNT(*) FROM items")});
            return f.exitCode == 0 ? f.out.trimmed().toInt() : -1;
        };
        // Its window is there: it records.
        const auto windowShown = [&] {
            QProcess search;
            search.setProcessEnvironment(onIt);
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                     QStringLiteral("^Stashwell 2\\.4$")});
            return search.waitForFinished(ProcessTimeoutMs) && search.exitCode() == 0;
        };
        ASSERT_TRUE(testsupport::waitUntil(windowShown, ProgramTimeoutMs))
            << QString::fromLocal8Bit(stashwell.readAllStandardError()).toStdString();
        QProcess copier;
        copier.setProcessEnvironment(onIt);
        copier.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard"), QStringLiteral("-i"),
                                               writeFile(QStringLiteral("last%1").arg(round), QStringLiteral("the last copy of session %1").arg(round).toUtf8())});
        ASSERT_TRUE(testsupport::waitUntil([&] { return stored() == round; }, ProgramTimeoutMs))
            << QString::fromLocal8Bit(stashwell.readAllStandardError()).toStdString();
        xserver.kill();
        ASSERT_TRUE(testsupport::waitUntil([&] { return stashwell.state() == QProcess::NotRunning; }, ProgramTimeoutMs))
            << "the program outlived its X server";
        EXPECT_EQ(stashwell.exitStatus(), QProcess::NormalExit) << "it crashed";
        EXPECT_EQ(stashwell.exitCode(), 1);
        copier.kill();
        copier.waitForFinished(ProcessTimeoutMs);
        xserver.waitForFinished(ProcessTimeoutMs);
    }
}

TEST_F(ProgramDesktop, ADeletedClipCannotBePastedAnyMore)
{
    const QString window = startProgram();
    ASSERT_FALSE(window.isEmpty());
    for (const char *text : {"the password", "a later clip"}) {
        const int before = rowCount();
        startPeer(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                            QStringLiteral("-i"), writeFile(QStringLiteral("clip"), text)});
        ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == before + 1; }, ProgramTimeoutMs));
    }
    // The program keeps the password selected as the later clip arrives
    // above it. The user selects the later clip (its tip is answered), then
    // the password again, which copies it.
    activate(window);
    pressKey(QStringLiteral("Down"));
    pressKey(QStringLiteral("Up"));
    QString box;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(box = visibleWindow(QStringLiteral("^Stashwell$"))).isEmpty(); },
                                       ProgramTimeoutMs));
    activate(box);
    pressKey(QStringLiteral("Return"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return visibleWindow(QStringLiteral("^Stashwell$")).isEmpty(); }, ProgramTimeoutMs));
    activate(window);
    pressKey(QStringLiteral("Down"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")) == "the password"; },
                                       ProgramTimeoutMs));
    // Remove Clip, the second button of the second band.
    activate(window);
    click(window, 53, 77);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rowCount() == 1; }, ProgramTimeoutMs));
    EXPECT_TRUE(testsupport::waitUntil([&] { return readClipboard(QStringLiteral("UTF8_STRING")).isEmpty(); }, ProgramTimeoutMs))
        << "the deleted clip is still on the clipboard";
    closeProgram(window);
}

} // namespace
