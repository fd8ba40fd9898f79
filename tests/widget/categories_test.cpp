// Categories on the main window: the box and its three commands with their
// dialogs, where clips go after a switch, names that must not become files,
// and file operations that fail half-way.

#include "main_window_fixture.h"
#include "test_support.h"
#include "uCategories.h"
#include "uClipHotkeys.h"
#include "uUtils.h"

#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QToolButton>

#include <optional>

#include <cstdio>
#include <unistd.h>

using namespace platform;

namespace {

// Key codes passed both to SetClipHotkey and to hotkeys.press, so a registration and a simulated
// press match on the same value; below, K goes to the default category and J to Work.
constexpr quint32 VK_J = 0x4A;
constexpr quint32 VK_K = 0x4B;

// Keeps a file or directory from being changed while it lives: as root
// through the immutable attribute, otherwise (directories only) through its
// permissions. works() tells whether that took.
class Frozen {
public:
    // Tries one way to freeze the path: the immutable attribute when the effective user is root,
    // otherwise owner read and execute permissions, which are used only for a directory. A plain
    // file under a non-root user gets neither, so works() stays false.
    explicit Frozen(const QString &path) : m_path(path)
    {
        // Decided first because the probe below differs: a directory is probed by creating a file
        // inside it, a file by renaming it.
        const bool dir = QFileInfo(path).isDir();
        // Only an exit code of 0 counts; chattr failing, or not starting at all, gives another
        // value and leaves m_attribute false.
        if (geteuid() == 0)
            m_attribute = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        else if (dir)
            m_permissions = QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Neither way applied, so m_works stays false and the destructor has nothing to undo.
        if (!m_attribute && !m_permissions)
            return;
        // It works when nothing can be made inside the directory, or the
        // file cannot be renamed.
        const QByteArray probe = QFile::encodeName(path + (dir ? QStringLiteral("/probe") : QStringLiteral(".probe")));
        if (dir) {
            QFile f(QFile::decodeName(probe));
            // Opening for writing succeeds only if the directory still takes new entries; a file
            // that did get made is removed at once, so later listings still compare equal.
            m_works = !f.open(QIODevice::WriteOnly);
            f.remove();
        } else {
            // POSIX rename is called directly: a nonzero result means the file could not be moved,
            // which is what freezing should cause.
            m_works = ::rename(QFile::encodeName(path).constData(), probe.constData()) != 0;
            // The rename went through, so the freeze did not hold; the file is moved back to keep
            // Work.db where the test expects it.
            if (!m_works)
                ::rename(probe.constData(), QFile::encodeName(path).constData());
        }
    }
    // Undoes only what the constructor recorded. This runs at the end of the scope, before the
    // test writes to the category again.
    ~Frozen()
    {
        if (m_attribute)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        // Gives the owner read, write and execute back, so the fixture can write into the
        // directory and clean it up.
        if (m_permissions)
            QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // True only when a freeze applied and the probe confirmed that nothing could change; the test
    // is skipped otherwise.
    bool works() const { return m_works; }

private:
    QString m_path;
    // m_attribute and m_permissions record which freeze applied, for the destructor; m_works is
    // the probe's verdict.
    bool m_attribute = false, m_permissions = false, m_works = false;
};

// Helpers over MainWindowFixture's window, dm and okToEverything: reading the category box and the
// data directory, and answering the input dialog.
class Categories : public MainWindowFixture {
protected:
    // The box's items in display order, so tests can check both the membership and the order,
    // default first.
    QStringList entries()
    {
        QStringList out;
        for (int i = 0; i < frmMain->cmbCategory->count(); ++i)
            out.append(frmMain->cmbCategory->itemText(i));
        return out;
    }

    QString selected() { return frmMain->cmbCategory->currentText(); }

    // The user picks an entry of the box.
    void pick(const QString &name)
    {
        // Exact, case-sensitive match, so "work" does not find "Work".
        const int i = frmMain->cmbCategory->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        ASSERT_GE(i, 0) << name.toStdString();
        frmMain->cmbCategory->setCurrentIndex(i);
        // setCurrentIndex does not emit activated, the signal for a user's choice, so it is
        // emitted by hand; draining the events lets the window finish the switch.
        emit frmMain->cmbCategory->activated(i);
        testsupport::drainEvents();
    }

    QString dataDir() { return AppDataDir(); }

    QStringList listing(const QString &dir = QString())
    {
        // An empty argument means the data directory. Hidden and System entries are included, so
        // companion files left beside a database also show up in comparisons.
        return QDir(dir.isEmpty() ? dataDir() : dir)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The clips' texts in a category's file, read beside the program.
    QStringList clipsOf(const QString &category)
    {
        // A connection of its own, separate from dm's, opened on the category's file by name.
        TSqliteConnection c;
        c.open(dataDir() + QLatin1Char('/') + category + QStringLiteral(".db"));
        // Ordered by id, so clips come oldest first; rows() lists the same clips newest first.
        TSqliteQuery q(c, QStringLiteral("SELECT text FROM items ORDER BY id"));
        QStringList out;
        for (q.open(); !q.eof(); q.next())
            out.append(q.field(0).asText());
        return out;
    }

    bool renameEnabled() { return frmMain->btRenameCategory->isEnabled(); }
    bool removeEnabled() { return frmMain->btRemoveCategory->isEnabled(); }

    void create(const QString &name)
    {
        // The answer is set before the click because the dialog opens and is answered during it.
        ask.setAnswer(name);
        frmMain->btNewCategory->click();
        testsupport::drainEvents();
    }

    // The messages shown since the last call.
    QStringList messages()
    {
        // Copies and then clears, so each check sees only the messages of the step before it.
        const QStringList out = okToEverything.texts;
        okToEverything.texts.clear();
        return out;
    }

    // Answers each input dialog with the set answer, or cancels it for nullopt, and records title,
    // prompt and proposed text in seen.
    testsupport::InputDialogAnswerer ask;
};

TEST_F(Categories, CreateRenameAndRemoveAsTheUserDoes)
{
    // At start: the default category, no name given yet, both buttons off.
    EXPECT_EQ(entries(), QStringList{"Default Category"});
    EXPECT_EQ(selected(), QStringLiteral("Default Category"));
    // dm gives no name at start, though after the removal below it reports "Default Category".
    EXPECT_TRUE(dm.CategoryName().isEmpty());
    EXPECT_FALSE(renameEnabled());
    EXPECT_FALSE(removeEnabled());
    copy(QStringLiteral("default clip"));

    create(QStringLiteral("Work"));
    ASSERT_EQ(ask.seen.size(), 1);
    EXPECT_EQ(ask.seen[0].title, QStringLiteral("New Category"));
    EXPECT_EQ(ask.seen[0].prompt, QStringLiteral("Category name:"));
    // A new category proposes no text; a rename proposes the current name, as checked below.
    EXPECT_EQ(ask.seen[0].proposed, QString());
    EXPECT_TRUE(QFile::exists(dataDir() + QStringLiteral("/Work.db")));
    EXPECT_EQ(entries(), (QStringList{"Default Category", "Work"}));
    EXPECT_EQ(selected(), QStringLiteral("Work"));
    EXPECT_EQ(dm.CategoryName(), QStringLiteral("Work"));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(renameEnabled() && removeEnabled());
    EXPECT_TRUE(messages().isEmpty());

    // The same name again, with blanks or in other letters; Cancel; a blank answer.
    const QStringList before = listing();
    // Duplicates are found after trimming and without regard to case: both spellings get the same
    // message.
    for (const char *again : {"  Work ", "WORK"}) {
        create(QString::fromLatin1(again));
        EXPECT_EQ(messages(), QStringList{"Category already exists."}) << again;
    }
    // Cancel, then a blank answer: both are dropped with no message, and the listing shows that no
    // file was made.
    ask.setAnswer(std::nullopt);
    frmMain->btNewCategory->click();
    create(QStringLiteral("   "));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(entries(), (QStringList{"Default Category", "Work"}));

    copy(QStringLiteral("work one"));
    copy(QStringLiteral("work two"));
    create(QStringLiteral("Home"));
    pick(QStringLiteral("Work"));
    // rows() lists newest first.
    EXPECT_EQ(rows(), (QStringList{"work two", "work one"}));

    // Renaming to the same name in other letters, or to a name in use, changes nothing.
    ask.setAnswer(QStringLiteral("work"));
    // A rename that differs only in case is dropped silently, while a rename onto another
    // category's name warns.
    frmMain->btRenameCategory->click();
    EXPECT_EQ(ask.seen.last().title, QStringLiteral("Rename Category"));
    EXPECT_EQ(ask.seen.last().prompt, QStringLiteral("New name:"));
    EXPECT_EQ(ask.seen.last().proposed, QStringLiteral("Work"));
    EXPECT_TRUE(messages().isEmpty());
    ask.setAnswer(QStringLiteral("Home"));
    frmMain->btRenameCategory->click();
    EXPECT_EQ(messages(), QStringList{"A category with this name already exists."});
    EXPECT_TRUE(QFile::exists(dataDir() + QStringLiteral("/Work.db")));
    EXPECT_EQ(entries(), (QStringList{"Default Category", "Work", "Home"}));

    // Renaming the current category keeps its clips on screen.
    ask.setAnswer(QStringLiteral(" Projects "));
    // The answer is trimmed, as for creation, so the entry reads "Projects".
    frmMain->btRenameCategory->click();
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(entries(), (QStringList{"Default Category", "Projects", "Home"}));
    EXPECT_EQ(selected(), QStringLiteral("Projects"));
    EXPECT_EQ(dm.CategoryName(), QStringLiteral("Projects"));
    EXPECT_EQ(rows(), (QStringList{"work two", "work one"}));
    // The renamed file still holds both clips, oldest first.
    EXPECT_EQ(clipsOf(QStringLiteral("Projects")), (QStringList{"work one", "work two"}));
    // No file keeps the old name, companions included.
    for (const QString &f : listing())
        EXPECT_FALSE(f.startsWith(QStringLiteral("Work."))) << f.toStdString();

    // Removing asks first; No keeps everything.
    okToEverything.setButton(QMessageBox::No);
    // The confirmation is the only message recorded; with No, nothing changes.
    frmMain->btRemoveCategory->click();
    EXPECT_EQ(messages(), QStringList{"Delete category \"Projects\" and its data?"});
    EXPECT_EQ(entries(), (QStringList{"Default Category", "Projects", "Home"}));
    EXPECT_EQ(dm.CategoryName(), QStringLiteral("Projects"));

    // Yes deletes the file and its companions; the first entry takes over.
    okToEverything.setButton(QMessageBox::Yes);
    frmMain->btRemoveCategory->click();
    // Set back to Ok so later messages are not answered Yes; the next call discards the question's
    // text.
    okToEverything.setButton(QMessageBox::Ok);
    messages();
    for (const QString &f : listing())
        EXPECT_FALSE(f.startsWith(QStringLiteral("Projects."))) << f.toStdString();
    EXPECT_EQ(entries(), (QStringList{"Default Category", "Home"}));
    EXPECT_EQ(selected(), QStringLiteral("Default Category"));
    EXPECT_EQ(dm.CategoryName(), QStringLiteral("Default Category"));
    EXPECT_EQ(rows(), QStringList{"default clip"});

    // The buttons follow the selection; the default category stays.
    pick(QStringLiteral("Home"));
    EXPECT_TRUE(renameEnabled() && removeEnabled());
    pick(QStringLiteral("Default Category"));
    EXPECT_FALSE(renameEnabled() || removeEnabled());
    // Called directly because the button is disabled; the handler itself refuses the default
    // category.
    frmMain->btRemoveCategoryClick();
    EXPECT_EQ(messages(), QStringList{"You cannot remove the Default category."});
    EXPECT_TRUE(QFile::exists(dm.DefaultDBPath()));
}

// Picking another category used to change nothing but the box: copies went
// on into the default category, and Clear All emptied it.
TEST_F(Categories, CopiesAndClearAllActOnThePickedCategoryOnly)
{
    // Stopped so that Work.db is found as a file at the next start, rather than made through the
    // dialog.
    stop();
    QFile(dataDir() + QStringLiteral("/Work.db")).open(QIODevice::WriteOnly); // an empty file is an empty database
    start();
    copy(QStringLiteral("kept in default"));
    pick(QStringLiteral("Work"));
    EXPECT_TRUE(rows().isEmpty());
    copy(QStringLiteral("copied into work"));
    EXPECT_EQ(rows(), QStringList{"copied into work"});
    // Each category's file holds only the clip copied while it was open.
    EXPECT_EQ(clipsOf(QStringLiteral("Work")), QStringList{"copied into work"});
    EXPECT_EQ(clipsOf(QStringLiteral("Default Category")), QStringList{"kept in default"});

    // Clear All empties only the open category's file.
    frmMain->btnClearAllClick();
    EXPECT_TRUE(clipsOf(QStringLiteral("Work")).isEmpty());
    EXPECT_EQ(clipsOf(QStringLiteral("Default Category")), QStringList{"kept in default"});
    pick(QStringLiteral("Default Category"));
    EXPECT_EQ(rows(), QStringList{"kept in default"});
}

TEST_F(Categories, HotkeysBelongToTheOpenCategoryAndSurviveItsRename)
{
    // Both categories have a clip with id 1.
    copy(QStringLiteral("default hotkey clip"));
    // Both hotkeys are set on id 1, K while the default category is open and J while Work is; each
    // is stored with its own category.
    dm.SetClipHotkey(1, MOD_CONTROL | MOD_ALT, VK_K, QStringLiteral("Ctrl+Alt+K"));
    create(QStringLiteral("Work"));
    copy(QStringLiteral("work hotkey clip"));
    copy(QStringLiteral("work newest"));
    dm.SetClipHotkey(1, MOD_CONTROL | MOD_ALT, VK_J, QStringLiteral("Ctrl+Alt+J"));
    frmMain->RefreshClipList();

    // Each expected clip differs from what the clipboard held before.
    const auto pasted = [&](quint32 mods, quint32 vk) {
        // The window is shown before each press. press returns false when no hotkey is registered
        // for that combination, which the lambda reports as "<not registered>".
        frmMain->showNormal();
        const bool registered = hotkeys.press(mods, vk);
        testsupport::drainEvents();
        return registered ? clipboardText() : QStringLiteral("<not registered>");
    };
    // Only the open category's hotkeys are registered, so the default category's K does nothing
    // while Work is open.
    EXPECT_EQ(pasted(MOD_CONTROL | MOD_ALT, VK_K), QStringLiteral("<not registered>"));
    EXPECT_EQ(pasted(MOD_CONTROL | MOD_ALT, VK_J), QStringLiteral("work hotkey clip"));
    // Ctrl with VK_OEM_3 pastes the newest clip of the open category.
    EXPECT_EQ(pasted(MOD_CONTROL, VK_OEM_3), QStringLiteral("work newest"));

    ask.setAnswer(QStringLiteral("Projects"));
    frmMain->btRenameCategoryClick();
    // After the rename, J still pastes the same clip, now in Projects.
    EXPECT_EQ(pasted(MOD_CONTROL | MOD_ALT, VK_J), QStringLiteral("work hotkey clip"));

    pick(QStringLiteral("Default Category"));
    // Switching back swaps the registrations: J is gone and K works.
    EXPECT_EQ(pasted(MOD_CONTROL | MOD_ALT, VK_J), QStringLiteral("<not registered>"));
    EXPECT_EQ(pasted(MOD_CONTROL | MOD_ALT, VK_K), QStringLiteral("default hotkey clip"));
}

TEST_F(Categories, ARenameWhileAnotherProgramReadsTheFileLosesNothing)
{
    create(QStringLiteral("Work"));
    for (int i = 1; i <= 3; ++i)
        copy(QStringLiteral("work %1").arg(i));
    // sqlite3 holds a read transaction: the clips stay in the log, which
    // cannot be folded into the database while it reads.
    QProcess reader;
    // The sqlite3 shell reads its commands from standard input; BEGIN followed by a SELECT starts
    // a read transaction and holds it.
    reader.start(QStringLiteral("sqlite3"), {dataDir() + QStringLiteral("/Work.db")});
    ASSERT_TRUE(reader.waitForStarted(5000));
    reader.write("BEGIN;\nSELECT 'seen ' || COUNT(*) FROM items;\n");
    // Waits for the printed count, so the transaction is known to be open before the rename
    // starts.
    ASSERT_TRUE(testsupport::waitUntil([&] { return reader.peek(64).contains("seen 3"); }));
    // Discards the output so far, so the later readAll holds only the second batch.
    reader.readAll();

    ask.setAnswer(QStringLiteral("Projects"));
    frmMain->btRenameCategoryClick();
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(rows(), (QStringList{"work 3", "work 2", "work 1"}));
    copy(QStringLiteral("after the rename"));

    // The reader goes on in its snapshot, then sees the clip added since.
    reader.write("SELECT 'still ' || COUNT(*) FROM items;\nCOMMIT;\nSELECT 'now ' || COUNT(*) FROM items;\n.quit\n");
    // Closing standard input ends the shell's input after .quit, so waitForFinished does not wait
    // on more commands.
    reader.closeWriteChannel();
    ASSERT_TRUE(reader.waitForFinished(5000));
    const QByteArray seen = reader.readAll();
    EXPECT_TRUE(seen.contains("still 3") && seen.contains("now 4")) << seen.toStdString();

    // Stopped first, so all clips are in the file before it is read from outside.
    stop();
    EXPECT_EQ(clipsOf(QStringLiteral("Projects")), (QStringList{"work 1", "work 2", "work 3", "after the rename"}));
    EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("/Work.db")));
}

TEST_F(Categories, ARestartListsEveryDatabaseFileWithTheDefaultFirst)
{
    copy(QStringLiteral("travels along"));
    stop();
    // A copy of the default database under a name with a space, to show that a listed file opens
    // with its clips.
    ASSERT_TRUE(QFile::copy(dm.DefaultDBPath(), dataDir() + QStringLiteral("/Copied In.db")));
    // All four are made empty; only zeta.db and apple.db are listed, so only the lowercase .db
    // suffix counts.
    for (const char *name : {"zeta.db", "apple.db", "notes.txt", "Shout.DB"})
        QFile(dataDir() + QLatin1Char('/') + QLatin1String(name)).open(QIODevice::WriteOnly);
    start();
    // After the default, names are sorted without regard to case: "Copied In" falls between apple
    // and zeta, not before them.
    EXPECT_EQ(entries(), (QStringList{"Default Category", "apple", "Copied In", "zeta"}));
    EXPECT_EQ(selected(), QStringLiteral("Default Category"));
    EXPECT_FALSE(renameEnabled() || removeEnabled());
    pick(QStringLiteral("Copied In"));
    EXPECT_EQ(rows(), QStringList{"travels along"});
    // Created ones go at the end until the next start.
    create(QStringLiteral("banana"));
    EXPECT_EQ(entries(), (QStringList{"Default Category", "apple", "Copied In", "zeta", "banana"}));
}

TEST_F(Categories, NamesThatCannotBeAFileOfTheDataDirectoryAreRefused)
{
    const QString dotName = QStringLiteral("A category cannot be named \".\" or \"..\".");
    const QString forbidden = QStringLiteral("A category name cannot contain \"/\", \"\\\" or control characters.");
    const QString tooLong = QStringLiteral("This category name is too long.");
    // Each refused name is tried both as a new category and as a rename of Work, and both must
    // give the same warning.
    const struct {
        QString name, warning;
    } refused[] = {
        {QStringLiteral("."), dotName},
        {QStringLiteral(".."), dotName},
        {QStringLiteral("../escaped"), forbidden},
        {QStringLiteral("/tmp/absolute"), forbidden},
        {QStringLiteral("sub/dir"), forbidden},
        {QStringLiteral("..\\up"), forbidden},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("cut"), forbidden},
        {QStringLiteral("two\nlines"), forbidden},
        {QStringLiteral("bell\a ring"), forbidden},
        {QString(MaxCategoryNameBytes + 1, QLatin1Char('x')), tooLong},
    };
    create(QStringLiteral("Work"));
    const QStringList inside = listing();
    const QString parent = QFileInfo(dataDir()).absolutePath();
    const QStringList outside = listing(parent);
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name.toStdString());
        create(r.name);
        EXPECT_EQ(messages(), QStringList{r.warning});
        ask.setAnswer(r.name);
        frmMain->btRenameCategoryClick();
        EXPECT_EQ(messages(), QStringList{r.warning});
        // Neither the data directory nor its parent gains or loses a file, so no name reaches
        // outside the directory.
        EXPECT_EQ(listing(), inside);
        EXPECT_EQ(listing(parent), outside);
        EXPECT_EQ(entries(), (QStringList{"Default Category", "Work"}));
        EXPECT_EQ(dm.CategoryName(), QStringLiteral("Work"));
    }

    // Accepted names include spaces, inner and leading dots, non-Latin letters, a character
    // outside the BMP, and exactly MaxCategoryNameBytes one-byte characters, the limit itself.
    const QStringList accepted = {QStringLiteral("my clips"), QStringLiteral("v1.2 notes"), QStringLiteral(".dotted"),
                                  QStringLiteral("Übersicht Ελληνικά 日本語"), QStringLiteral("\U0001F4CB Snippets"),
                                  QString(MaxCategoryNameBytes, QLatin1Char('y'))};
    for (const QString &name : accepted) {
        SCOPED_TRACE(name.toStdString());
        create(name);
        EXPECT_TRUE(messages().isEmpty());
        // Each name becomes the file name as typed, with .db appended.
        EXPECT_TRUE(QFile::exists(dataDir() + QLatin1Char('/') + name + QStringLiteral(".db")));
        EXPECT_EQ(selected(), name);
        copy(QStringLiteral("clip in ") + name);
        EXPECT_EQ(clipsOf(name), QStringList{QStringLiteral("clip in ") + name});
    }
}

TEST_F(Categories, AFileThatCannotBeMovedOrDeletedLeavesACategoryOpenAndShown)
{
    create(QStringLiteral("Work"));
    copy(QStringLiteral("work clip"));
    const QString work = dataDir() + QStringLiteral("/Work.db");

    struct Case {
        const char *name;
        bool freezeDirectory; // else the file itself
        bool rename;          // else remove
    };
    for (const Case &c : {Case{"rename, file", false, true}, Case{"remove, file", false, false},
                          Case{"rename, directory", true, true}, Case{"remove, directory", true, false}}) {
        SCOPED_TRACE(c.name);
        QString error;
        {
            // The freeze lasts only for this block; leaving it restores the path before the checks
            // below, which write to it.
            Frozen frozen(c.freezeDirectory ? dataDir() : work);
            // GTEST_SKIP returns from the whole test, so none of the remaining cases run either.
            if (!frozen.works())
                GTEST_SKIP() << "cannot make " << (c.freezeDirectory ? "a directory" : "a file")
                             << " unchangeable here (not root, or no immutable attribute)";
            ask.setAnswer(QStringLiteral("Projects"));
            // Yes answers a removal's confirmation.
            okToEverything.setButton(QMessageBox::Yes);
            // errorOf returns the text of the error raised by the click.
            error = testsupport::errorOf([&] {
                if (c.rename)
                    frmMain->btRenameCategoryClick();
                else
                    frmMain->btRemoveCategoryClick();
            });
            okToEverything.setButton(QMessageBox::Ok);
            messages();
            // Still the category before, open, selected and shown.
            EXPECT_EQ(dm.CategoryName(), QStringLiteral("Work"));
            EXPECT_TRUE(dm.FDConnection.isOpen());
            EXPECT_EQ(selected(), QStringLiteral("Work"));
            EXPECT_EQ(entries(), (QStringList{"Default Category", "Work"}));
            EXPECT_EQ(rows(), QStringList{"work clip"});
            EXPECT_TRUE(renameEnabled() && removeEnabled());
        }
        EXPECT_FALSE(error.isEmpty());
        // The message naming Work.db is checked only when the file itself was frozen; for a frozen
        // directory only a non-empty error is required.
        if (!c.freezeDirectory) {
            EXPECT_TRUE(error.startsWith(c.rename ? QStringLiteral("Cannot move the file \"") + work
                                                  : QStringLiteral("Cannot delete the file \"") + work))
                << error.toStdString();
        }
        EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("/Projects.db")));
        EXPECT_EQ(clipsOf(QStringLiteral("Work")), QStringList{"work clip"});
        // Once the files can change again, the category takes new clips.
        pick(QStringLiteral("Work"));
        const QString later = QStringLiteral("later, ") + QLatin1String(c.name);
        copy(later);
        EXPECT_EQ(clipsOf(QStringLiteral("Work")), (QStringList{QStringLiteral("work clip"), later}));
        // The clip added above is deleted and the list refreshed, so the next case starts with
        // only "work clip".
        dm.DeleteItem(dm.NewestClipId());
        frmMain->RefreshClipList();
    }
}

TEST_F(Categories, AFileThatIsNotADatabaseIsReportedAndLeftAsItWas)
{
    stop();
    // The bytes follow (i * 7919 + 13) % 251, e.g. 13 then 151: a fixed pattern of values 0 to 250
    // that can be compared byte for byte afterwards.
    QByteArray noise(8192, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    const QString broken = dataDir() + QStringLiteral("/Broken.db");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(noise);
    }
    start();
    copy(QStringLiteral("default clip"));
    const QStringList before = listing();

    // Picking the file raises SQLite's error text, while the default category stays open.
    const QString error = testsupport::errorOf([&] { pick(QStringLiteral("Broken")); });
    EXPECT_EQ(error, QStringLiteral("file is not a database"));
    // Nothing is created beside the file, and its bytes are unchanged.
    EXPECT_EQ(listing(), before);
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), noise);
    EXPECT_EQ(selected(), QStringLiteral("Default Category"));
    EXPECT_EQ(dm.CategoryName(), QStringLiteral("Default Category"));
    EXPECT_EQ(rows(), QStringList{"default clip"});
    // Copies are still recorded in the default category after the failed switch.
    copy(QStringLiteral("still recorded"));
    EXPECT_EQ(clipsOf(QStringLiteral("Default Category")), (QStringList{"default clip", "still recorded"}));
}

TEST_F(Categories, AFileDeletedByAnotherProgramIsMadeAnew)
{
    create(QStringLiteral("Home"));
    create(QStringLiteral("Work"));
    copy(QStringLiteral("lost with the file"));
    // While open: the next copy must land in a file that exists.
    ASSERT_TRUE(QFile::remove(dataDir() + QStringLiteral("/Work.db")));
    copy(QStringLiteral("after the deletion"));
    // The earlier clip went with the removed file; only the new one is in the new file.
    EXPECT_EQ(clipsOf(QStringLiteral("Work")), QStringList{"after the deletion"});
    EXPECT_EQ(rows(), QStringList{"after the deletion"});

    // While only listed: picking opens it empty; removing it needs no file.
    ASSERT_TRUE(QFile::remove(dataDir() + QStringLiteral("/Home.db")));
    // Picking makes Home.db again, so it is deleted a second time to test a removal with no file
    // present.
    pick(QStringLiteral("Home"));
    EXPECT_TRUE(rows().isEmpty());
    ASSERT_TRUE(QFile::remove(dataDir() + QStringLiteral("/Home.db")));
    okToEverything.setButton(QMessageBox::Yes);
    frmMain->btRemoveCategoryClick();
    EXPECT_EQ(entries(), (QStringList{"Default Category", "Work"}));
    // After the removal, the default category is open again.
    EXPECT_EQ(dm.CategoryName(), QStringLiteral("Default Category"));
}

} // namespace
