/*
 * Ties the clip database to the desktop. The constructor builds the paste scheduler, hotkeys,
 * clipboard watcher and arrival handler, and wires the watcher's captures into the arrival, whose
 * stores come back out as OnChanged. Category commands change the open database through TdmData;
 * when a step throws, Recover reopens the category open before, else the default one, and the
 * error goes on. Clip commands call TdmData and then Changed. CopyClipToClipboard records which
 * clip of which category file it wrote, so that TakeDeletedClipOffClipboard can clear exactly that
 * clip when it is deleted.
 */
#include "uHistory.h"

#include "uCategories.h"
#include "uClipArrival.h"
#include "uClipHotkeys.h"
#include "uPasteScheduler.h"
#include "uClipWatcher.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "uSqlite.h"
#include "uUtils.h"

#include "translation.h"

#include "platform/clipboard.h"

#include <QDir>

namespace {

// View reads the columns through asTextView, so the result is good only while Row stands on the
// clip; otherwise the text is copied.
TMarkupText ClipPlainText(TdmData &Data, const TSqliteQuery &Row, bool View)
{
    // Text is tried first, then files: a clip with both gives its text.
    for (const char *column : {"text", "files"}) {
        const TSqliteField field = Row.field(column);
        const QString v = View ? field.asTextView() : field.asText();
        if (!v.isEmpty())
            return {v, true};
    }
    // Reached only when text and files are both empty, so an empty text is what the markup test is
    // given.
    if (TakesTextFromMarkup(QString(), Row.field("html").asTextView(), Row.field("rtf").asTextView()))
        return Data.MarkupText(Row.field("id").asInt64());
    // Nothing found: an empty text.
    return {};
}

} // namespace

TMarkupText ClipPlainText(TdmData &Data, const TSqliteQuery &Row)
{
    return ClipPlainText(Data, Row, false);
}

QString GetClipPlainText(TdmData &Data, const TSqliteQuery &Row)
{
    return ClipPlainText(Data, Row, false).Text;
}

QString PeekClipPlainText(TdmData &Data, const TSqliteQuery &Row)
{
    return ClipPlainText(Data, Row, true).Text;
}

// Paste, watcher and arrival are given this as their first argument; the lambdas below only run on
// later events, after FArrival is set.
THistory::THistory(TdmData &Data, THistoryServices Services, QObject *Parent)
    : QObject(Parent), FData(Data), FClipboard(Services.Clipboard)
{
    FPaste = new TPasteScheduler(this, Services.Clipboard, Services.Input, Services.Shell);
    FHotkeys = new TClipHotkeys(*this, Services.Hotkeys);
    FWatcher = new TClipWatcher(this, FClipboard);
    FWatcher->FOnNewClip = [this](const TCapturedClip &Clip) { HandleNewClip(Clip); };
    FArrival = new TClipArrival(this, FData);
    FWatcher->FOnTooLarge = [this](const QString &Form, qint64 Size) { FArrival->CopyTooLarge(Form, Size); };
    FArrival->OnStored = [this] { Changed(); };
    FArrival->OnTell = [this](const QString &Text, bool Problem) {
        if (OnTell)
            OnTell(Text, Problem);
    };
    FArrival->OnNoticeChanged = [this] {
        if (OnNotStoredChanged)
            OnNotStoredChanged();
    };
}

THistory::~THistory()
{
    // Hotkeys is the only helper built without this as its first argument, and the only one
    // deleted here.
    delete FHotkeys;
}

bool THistory::PasteClip(qint64 Id, bool OnlyFromFront)
{
    // Whether the window is in front and where to paste are read before the clip is written to the
    // clipboard.
    const bool inFront = FPaste->MainWindowInFront();
    const platform::WindowHandle target = FPaste->FindPasteTarget();
    if (!CopyClipToClipboard(Id))
        return false;
    // Where nothing can type, the clip is left on the clipboard and that still counts as success.
    if (!FPaste->CanType())
        return true;
    // A target of the program's own window, or none found, is passed as 0; the paste goes ahead at
    // once unless OnlyFromFront is set and the window was not in front.
    const bool toMain = target == 0 || target == FPaste->MainWindowHandle();
    FPaste->StartPendingPaste(toMain ? 0 : target, !OnlyFromFront || inFront);
    return true;
}

void THistory::SetOptions(const TOptions &Options)
{
    FOptions = Options;
    FArrival->SetRetention(Options.AutomaticallyRemoveOldClips, Options.KeepOnlyLastClips);
    FArrival->SetSettingsFile(Options.SettingsFile);
    FPaste->SetSettingsFile(Options.SettingsFile);
    // Recording on starts the watcher, off stops it; each call of SetOptions applies both ways.
    if (Options.Recording)
        FWatcher->StartWatching();
    else
        FWatcher->StopWatching();
}

QString THistory::OpenDefaultCategory()
{
    SecureDataDirectory(FData.CategoriesDir());
    // A default database that will not open leaves the program running:
    // it keeps what it captures, says so, and lets another category be
    // picked or made. The error names the file.
    QString problem;
    try {
        FData.ConnectDatabase(FData.DefaultDBPath());
        FData.InitDatabase();
    } catch (const platform::Error &e) {
        // Closed so that no half-opened connection stays behind.
        FData.CloseDatabase();
        problem = FillFormat(TranslateText(QStringLiteral("Cannot open the category database \"%s\": %s")),
                             {QDir::toNativeSeparators(FData.DefaultDBPath()), e.message()});
    }
    // An empty problem clears any earlier one in the arrival.
    FArrival->SetStoreProblem(problem);
    // OnCategoryOpened runs only when the database opened.
    if (problem.isEmpty() && OnCategoryOpened)
        OnCategoryOpened();
    return problem;
}

void THistory::CategoryOpened()
{
    FArrival->SetStoreProblem(QString());
    if (OnCategoryOpened)
        OnCategoryOpened();
}

QString THistory::OpenCategory() const
{
    const QString name = FData.CategoryName();
    return name.isEmpty() ? QString::fromLatin1(DefaultCategoryName) : name;
}

void THistory::Recover(const QString &Preferred)
{
    // Preferred is tried first, then the default; when Preferred is the default it is tried twice.
    // Each failure is swallowed: Recover runs inside a catch that rethrows the first error.
    for (const QString &name : {Preferred, QString::fromLatin1(DefaultCategoryName)}) {
        try {
            FData.ChangeDatabase(name);
            break;
        } catch (const std::exception &) {
        }
    }
    // When neither opened, no database is open and CategoryOpened is not called.
    if (FData.FDConnection.isOpen())
        CategoryOpened();
    try {
        Changed();
    } catch (const std::exception &) {
    }
}

namespace {

bool SameName(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

[[noreturn]] void RaiseTranslated(const TCategoryFileError &Error)
{
    if (Error.Operation() == TCategoryFileError::Delete)
        throw platform::Error(FillFormat(TranslateText(QStringLiteral("Cannot delete the file \"%s\": %s")),
                                         {Error.Path(), Error.SystemMessage()}));
    throw platform::Error(FillFormat(TranslateText(QStringLiteral("Cannot move the file \"%s\" to \"%s\": %s")),
                                     {Error.Path(), Error.Target(), Error.SystemMessage()}));
}

} // namespace

void THistory::SwitchCategory(const QString &Name)
{
    // Taken before the change, so a failure can reopen it.
    const QString previous = OpenCategory();
    try {
        FData.ChangeDatabase(Name);
    } catch (...) {
        Recover(previous);
        throw;
    }
    CategoryOpened();
    Changed();
}

void THistory::CreateCategory(const QString &Name)
{
    const QString previous = OpenCategory();
    // The path is taken before the attempt, since the cleanup below needs it whether or not the
    // open got that far.
    const QString path = FData.CategoryDBPath(Name);
    try {
        FData.ChangeDatabase(Name);
    } catch (...) {
        // A file half made (a full disk) would block the name for good.
        FData.CloseDatabase();
        try {
            DeleteCategoryFiles(path);
        } catch (const TCategoryFileError &) {
        }
        Recover(previous);
        throw;
    }
    CategoryOpened();
    Changed();
}

void THistory::RemoveCategory(const QString &Name)
{
    const QString path = FData.CategoryDBPath(Name);
    const QString previous = OpenCategory();
    // SameName compares without case.
    if (SameName(FData.CategoryName(), Name)) {
        // 0 takes off any clip of this category the program put on the clipboard, while its file
        // is still the open one.
        TakeDeletedClipOffClipboard(0);
        FData.CloseDatabase();
        try {
            FData.ChangeDatabase(QString::fromLatin1(DefaultCategoryName));
        } catch (...) {
            Recover(previous);
            throw;
        }
    }
    // When the removed category was not the open one, the open one stays open while its files go.
    try {
        DeleteCategoryFiles(path);
    } catch (const TCategoryFileError &e) {
        Recover(previous);
        RaiseTranslated(e);
    }
    CategoryOpened();
    Changed();
}

void THistory::RenameCategory(const QString &OldName, const QString &NewName)
{
    const QString from = FData.CategoryDBPath(OldName);
    const QString to = FData.CategoryDBPath(NewName);
    const QString previous = OpenCategory();
    const bool current = SameName(previous, OldName);
    // Closed even when another category is renamed, and reopened below.
    FData.CloseDatabase();
    try {
        MoveCategoryFiles(from, to);
    } catch (const TCategoryFileError &e) {
        Recover(previous);
        RaiseTranslated(e);
    }
    // The renamed category reopens under its new name; any other category is reopened as it was.
    const QString reopen = current ? NewName : previous;
    try {
        FData.ChangeDatabase(reopen);
    } catch (...) {
        Recover(reopen);
        throw;
    }
    CategoryOpened();
    Changed();
}

bool THistory::ReopenIfFileMoved()
{
    if (!FData.ReopenIfFileMoved())
        return false;
    // OnCategoryOpened is called directly, not through CategoryOpened, so the arrival's store
    // problem stays as it was.
    if (OnCategoryOpened)
        OnCategoryOpened();
    Changed();
    return true;
}

void THistory::HandleNewClip(const TCapturedClip &Clip)
{
    FArrival->HandleNewClip(Clip);
}

QString THistory::NotStoredText() const
{
    return FArrival->NoticeText();
}

void THistory::Changed()
{
    if (OnChanged)
        OnChanged();
}

qint64 THistory::NewestClipId() const
{
    // 0 when no database is open.
    return FData.FDConnection.isOpen() ? FData.NewestClipId() : 0;
}

bool THistory::ClipExists(qint64 Id) const
{
    // Ids of 0 or below never exist; the id is a number, written straight into the statement.
    if (Id <= 0 || !FData.FDConnection.isOpen())
        return false;
    return QueryScalar(FData.FDConnection, QStringLiteral("SELECT count(*) FROM items WHERE id=%1").arg(Id)) > 0;
}

qint64 THistory::AddEmptyTextClip()
{
    FData.AddNewEmptyTextClip();
    // The id is read as the newest clip after adding.
    const qint64 id = NewestClipId();
    Changed();
    return id;
}

void THistory::DeleteClip(qint64 Id)
{
    if (Id == 0)
        return;
    // Taken off before the row is deleted.
    TakeDeletedClipOffClipboard(Id);
    FData.DeleteItem(Id);
    Changed();
}

void THistory::ClearAll()
{
    TakeDeletedClipOffClipboard(0);
    // Front ends hear of the clearing before the rows go.
    if (OnBeforeClearAll)
        OnBeforeClearAll();
    FData.ClearAllItems();
    Changed();
}

bool THistory::IsPinned(qint64 Id) const
{
    if (!FData.FDConnection.isOpen())
        return false;
    TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT pinned FROM items WHERE id=:id"));
    q.bindInt64(":id", Id).open();
    // A missing clip is not pinned.
    return !q.eof() && q.field("pinned").asInt64() != 0;
}

bool THistory::PinClip(qint64 Id, bool Pinned)
{
    // A missing clip is neither pinned nor reported as changed.
    if (!ClipExists(Id))
        return false;
    FData.PinItem(Id, Pinned);
    Changed();
    return true;
}

void THistory::MoveClipUp(qint64 Id)
{
    FData.MoveItemUp(Id);
    Changed();
}

void THistory::MoveClipDown(qint64 Id)
{
    FData.MoveItemDown(Id);
    Changed();
}

void THistory::RenameClip(qint64 Id, const QString &Name)
{
    FData.RenameClip(Id, Name);
    Changed();
}

void THistory::SetClipHotkey(qint64 Id, int Modifiers, int VirtualKey, const QString &Text)
{
    FData.SetClipHotkey(Id, Modifiers, VirtualKey, Text);
    Changed();
}

void THistory::EditClipText(qint64 Id, const QString &Text)
{
    FData.ReplaceClipWithText(Id, Text);
    Changed();
}

bool THistory::CopyClipToClipboard(qint64 Id)
{
    if (Id == 0 || !FData.FDConnection.isOpen())
        return false;
    TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT * FROM items WHERE id=:id"));
    q.bindInt64(":id", Id).open();
    if (q.eof())
        return false;
    const qint64 kind = q.field("kind").asInt64();
    const QString files = q.field("files").asText();

    // Set before writing, so the watcher does not record the program's own write as a new copy.
    FWatcher->IgnoreNextUpdate();
    bool written = false;
    // A files clip with paths other than blanks goes back as those files alone.
    if (kind == ckFiles && !TrimBlanks(files).isEmpty()) {
        written = WriteClipToClipboard(FClipboard, QString(), files, {}, {}, {}, {}, QString(), this);
    } else if (const QString plain = FOptions.PasteAsPlainText ? GetClipPlainText(FData, q) : QString();
               !plain.isEmpty()) {
        // With PasteAsPlainText and a plain text found, only that text is written; an empty one
        // falls through to every form.
        written = WriteClipToClipboard(FClipboard, plain, QString(), {}, {}, {}, {}, QString(), this);
    } else {
        // A clip copied as markup alone goes back with the words of its
        // markup as its text too: a field that takes only text gets them.
        QString text = q.field("text").asText();
        if (TakesTextFromMarkup(text, q.field("html").asTextView(), q.field("rtf").asTextView()))
            text = FData.MarkupText(Id).Text;
        written = WriteClipToClipboard(FClipboard, text, files, q.field("html_raw").asBytes(),
                                       q.field("rtf_raw").asBytes(), q.field("image").asBytes(),
                                       q.field("image_raw").asBytes(), q.field("image_raw_format").asText(), this);
    }
    if (!written) {
        // Nothing reached the clipboard, so no update of ours is coming: the
        // next copy of another program must not be swallowed.
        FWatcher->CancelIgnoreNextUpdate();
        return false;
    }
    // The category file is kept with the id, since ids of another category could match.
    FClipOnClipboard = Id;
    FClipOnClipboardFile = FData.FDConnection.path();
    return true;
}

void THistory::TakeDeletedClipOffClipboard(qint64 Id)
{
    // Left alone when nothing is recorded, when another clip is named, or when another category's
    // file is open now.
    if (FClipOnClipboard == 0 || (Id != 0 && Id != FClipOnClipboard)
        || FClipOnClipboardFile != FData.FDConnection.path())
        return;
    FClipOnClipboard = 0;
    // Selecting the clip to delete it put it there: "delete this password"
    // must not leave it pasteable. Another program's content since is left.
    if (FClipboard.contentOwner() != this)
        return;
    FWatcher->IgnoreNextUpdate();
    // If the clipboard cannot be opened, nothing is written, so the ignore is cancelled.
    if (!FClipboard.open(this)) {
        FWatcher->CancelIgnoreNextUpdate();
        return;
    }
    FClipboard.empty();
    FClipboard.close();
}
