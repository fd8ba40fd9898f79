/*
 * Carries out requests from the command socket, and from the command line when no program runs.
 * list, search and get read a category file through a fresh read-only TdmData; in the program this
 * happens on the global thread pool, and the reply is posted back to the application's thread.
 * Every other command acts on THistory and the window callbacks at once, on the calling thread.
 * Errors raised as platform::Error become replies with status 1, and only an unknown command gets
 * 2.
 */
#include "uCommandExec.h"

#include "uCategories.h"
#include "uCommandOutput.h"
#include "uData.h"
#include "uHistory.h"
#include "uHistoryQuery.h"
#include "uPasteScheduler.h"
#include "uUtils.h"

#include "platform/error.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {

// The status defaults to 1; only a bad command passes 2.
TCommandReply Failure(const QString &Error, int Status = 1)
{
    TCommandReply r;
    r.Status = Status;
    r.Error = Error;
    return r;
}

QString NoClip(qint64 Id)
{
    return QStringLiteral("there is no clip %1").arg(Id);
}

// list, search and get on an open category.
TCommandReply Read(TdmData &Data, const TCommandRequest &Request)
{
    if (Request.Command == QLatin1String("get")) {
        const TClipContent content = ClipContent(Data, Request.Id, Request.Format);
        // Found is false when there is no such clip. An empty Bytes means the clip exists but
        // lacks the asked form.
        if (!content.Found)
            return Failure(NoClip(Request.Id));
        if (!content.Bytes)
            return Failure(QStringLiteral("clip %1 has no %2 form").arg(Request.Id).arg(content.Form));
        TCommandReply r;
        r.Out = *content.Bytes;
        return r;
    }
    // list passes an empty filter, so it differs from search only there; Limit bounds both.
    const QString filter = Request.Command == QLatin1String("search") ? Request.Text : QString();
    TCommandReply r;
    qsizetype count = 0;
    ForEachListedClip(Data, filter, Request.Limit,
                      [&](const TClipListing &Clip) { AppendClipListing(r.Out, Clip, Request.Json, count++ == 0); });
    EndClipListing(r.Out, Request.Json, count);
    return r;
}

bool Reads(const TCommandRequest &Request)
{
    return Request.Command == QLatin1String("list") || Request.Command == QLatin1String("search")
        || Request.Command == QLatin1String("get");
}

// The category named by --category, read only from its file; a file that
// cannot be read is said.
TCommandReply ReadCategory(const QString &DataDir, const TCommandRequest &Request, bool TrustIndex = false)
{
    const QString asked = Request.Category.isEmpty() ? QString::fromLatin1(DefaultCategoryName) : Request.Category;
    // As the category box finds it: letter case ignored.
    QString name;
    for (const QString &n : ListCategoryNames(DataDir))
        if (n.compare(asked, Qt::CaseInsensitive) == 0 && (name.isEmpty() || n == asked))
            name = n;
    if (name.isEmpty())
        return Failure(QStringLiteral("there is no category \"%1\"").arg(asked));
    try {
        TdmData data;
        // TrustIndex lets the reading use the category's search index for the filter.
        data.OpenForReading(JoinPath(DataDir, name + QStringLiteral(".db")), TrustIndex);
        return Read(data, Request);
    } catch (const platform::Error &e) {
        return Failure(e.message());
    }
}

// The commands that act on the program: through the history, at once.
TCommandReply ExecuteCommand(THistory &History, const TCommandWindow &Window, const TCommandRequest &Request)
{
    try {
        const QString &c = Request.Command;
        // A file another program deleted or replaced is opened anew first.
        History.ReopenIfFileMoved();
        if (c == QLatin1String("show") || c == QLatin1String("hide") || c == QLatin1String("toggle")) {
            const auto &act = c == QLatin1String("show") ? Window.Show : c == QLatin1String("hide") ? Window.Hide : Window.Toggle;
            // An empty window callback is a failure, not a no-op; the offline path never gets
            // here.
            if (!act)
                return Failure(QStringLiteral("there is no window to %1").arg(c));
            act();
            return {};
        }
        if (c == QLatin1String("add")) {
            QString problem;
            const std::optional<TCapturedClip> clip = ClipFromBytes(Request.Input, Request.Format, &problem);
            if (!clip)
                return Failure(problem);
            // HandleNewClip may keep the clip in memory. An unchanged newest id shows that nothing
            // was stored, and the reply then says why instead of giving an id.
            const qint64 before = History.NewestClipId();
            History.HandleNewClip(*clip);
            TCommandReply r;
            const qint64 id = History.NewestClipId();
            if (id != before)
                r.Out = QByteArray::number(id) + '\n';
            else
                r.Error = QStringLiteral("the clip waits in memory to be stored: %1").arg(History.NotStoredText());
            return r;
        }
        // The rest act on a clip of the open category.
        const qint64 id = c == QLatin1String("paste") && Request.Id == 0 ? History.NewestClipId() : Request.Id;
        if (!History.ClipExists(id))
            return Failure(id == 0 ? QStringLiteral("there is no clip to paste") : NoClip(id));
        if (c == QLatin1String("copy")) {
            if (!History.CopyClipToClipboard(id))
                return Failure(QStringLiteral("clip %1 could not be put on the clipboard").arg(id));
        } else if (c == QLatin1String("paste")) {
            if (!History.PasteClip(id, true))
                return Failure(QStringLiteral("clip %1 could not be put on the clipboard").arg(id));
            // When the program cannot type, the clip is on the clipboard and the status stays 0,
            // but an error line says to paste by hand.
            if (!History.Paste()->CanType()) {
                TCommandReply r;
                r.Error = TPasteScheduler::PasteByHandText(false);
                return r;
            }
        } else if (c == QLatin1String("delete")) {
            History.DeleteClip(id);
        } else if (c == QLatin1String("pin") || c == QLatin1String("unpin")) {
            History.PinClip(id, c == QLatin1String("pin"));
        } else {
            return Failure(QStringLiteral("unknown command \"%1\"").arg(c), 2);
        }
        return {};
    } catch (const platform::Error &e) {
        return Failure(e.message());
    }
}

} // namespace

void CarryOutCommand(THistory &History, const TCommandWindow &Window, const TCommandRequest &Request,
                     TCommandDone Done)
{
    // Only list, search and get go to the pool. Every other command answers through Done before
    // this returns.
    if (!Reads(Request)) {
        Done(ExecuteCommand(History, Window, Request));
        return;
    }
    try {
        // A failed reopen is ignored, since ReadCategory reports the file's problem itself.
        History.ReopenIfFileMoved();
    } catch (const platform::Error &) {
        // Read as it is: the reading says what is wrong with it.
    }
    TCommandRequest read = Request;
    if (read.Category.isEmpty())
        read.Category = History.OpenCategory();
    // The open category's index, once the program has found it whole,
    // answers the filter there too.
    const bool trusted = read.Category.compare(History.OpenCategory(), Qt::CaseInsensitive) == 0
        && History.Data().FDConnection.isOpen() && History.Data().Search().Ready();
    // The task captures copies of the request and of the directory, which is read here on this
    // thread. Done runs back on the application's thread through a queued call.
    QThreadPool::globalInstance()->start([read, trusted, Done = std::move(Done), dir = History.Data().CategoriesDir()] {
        const TCommandReply reply = ReadCategory(dir, read, trusted);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [Done, reply] { Done(reply); }, Qt::QueuedConnection);
    });
}

std::optional<TCommandReply> ExecuteCommandWithoutProgram(const TCommandRequest &Request, const QString &DataDir)
{
    // No index is trusted here, since no program has checked one.
    if (!Reads(Request))
        return std::nullopt;
    return ReadCategory(DataDir, Request);
}
