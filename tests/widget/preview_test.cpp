// The preview pane over the simulated web view, under the program's own
// error handler: what each kind of clip shows, the web view's engine and
// preview file, and plain-text editing and renaming.

#include "main_window_fixture.h"
#include "uApplication.h"
#include "uClipboardUtils.h"
#include "uMarkupText.h"
#include "uPasteScheduler.h"
#include "uPreviewPane.h"
#include "uPictureView.h"
#include "uRtfPreview.h"
#include "uUtils.h"
#include "translation.h"

#include "platform/cf_html.h"
#include "platform/simulated/simulated_value_store.h"

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QComboBox>
#include <QScopeGuard>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>

std::unique_ptr<QApplication> createTestApplication(int &argc, char **argv)
{
    return std::make_unique<TApplication>(argc, argv);
}

namespace {

// The code a failed engine start reports.
constexpr int EngineFailed = int(0x80004005u);

// Counts how often a widget is shown.
// The pictures the view was shown with, by their heights. A resize of the
// window meanwhile draws the shown clip again and shows it once more.
class PictureShows : public QObject {
public:
    explicit PictureShows(TPictureView *view)
        : m_view(view)
    {
        view->installEventFilter(this);
    }
    QList<int> heights;
    // Shown at least once, and only with the picture it shows now.
    bool onlyTheShownOne() const
    {
        return !heights.isEmpty() && heights.count(m_view->Picture().height()) == heights.size();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            heights.append(m_view->Picture().height());
        return false;
    }

private:
    TPictureView *m_view;
};

class Preview : public MainWindowFixture {
public:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The first selection's tip is another matter.
        frmMain->FSelectionCopyHintShown = true;
    }

    TPreviewPane &pane() { return *frmMain->Preview(); }

    // Adds a clip the way arrival stores it, with the given creation time
    // (kept as stored, an empty one included), and lists it.
    qint64 addClip(qint32 kind, const QString &text, const QString &createdAt = QStringLiteral("2026-01-02 03:04:05"),
                   std::function<void(qint64)> more = {})
    {
        dm.AddClip(kind, text, {}, {}, {}, {}, {}, {}, {}, {}, false);
        const qint64 id = dm.NewestClipId();
        TSqliteQuery q(dm.FDConnection, QStringLiteral("UPDATE items SET created_at=? WHERE id=?"));
        q.bindText(1, createdAt).bindInt64(2, id).exec();
        if (more)
            more(id);
        frmMain->RefreshClipList();
        return id;
    }

    // An RTF clip whose plain text is "plain".
    qint64 addRtfClip(const QByteArray &rtf)
    {
        return addClip(ckRtf, QStringLiteral("plain"), QStringLiteral("t"),
                       [&](qint64 id) { setColumn(id, "rtf_raw", rtf); });
    }

    void setColumn(qint64 id, const char *column, const QByteArray &bytes)
    {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("UPDATE items SET %1=:v WHERE id=:id").arg(QLatin1String(column)));
        q.bindBlobOrNull(":v", bytes).bindInt64(":id", id).exec();
    }
    void setColumn(qint64 id, const char *column, const QString &text)
    {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("UPDATE items SET %1=? WHERE id=?").arg(QLatin1String(column)));
        q.bindText(1, text).bindInt64(2, id).exec();
    }

    QString storedText(qint64 id)
    {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT text FROM items WHERE id=?"));
        q.bindInt64(1, id).open();
        return q.field(0).asText();
    }

    // Which view the pane shows: "text", "image", "picture" (of an RTF
    // clip), "web" or "none".
    QString shownView()
    {
        QStringList shown;
        if (pane().memoPreview->isVisibleTo(&pane()))
            shown << QStringLiteral("text");
        if (pane().imgPreview->isVisibleTo(&pane()))
            shown << QStringLiteral("image");
        if (pane().rtfPreview->isVisibleTo(&pane()))
            shown << QStringLiteral("picture");
        if (pane().FEdgeBrowser && pane().FEdgeBrowser->widget()->isVisibleTo(&pane()))
            shown << QStringLiteral("web");
        return shown.isEmpty() ? QStringLiteral("none") : shown.join(QLatin1Char('+'));
    }

    platform::SimulatedWebView *web() { return webViews.last(); }

    QStringList previewFiles()
    {
        return QDir(PrivateTempDir()).entryList({QStringLiteral("snipdesk_html_preview_*.html")}, QDir::Files);
    }

    QString editorText() { return pane().memoPreview->toPlainText(); }
};

TEST_F(Preview, EachKindShowsItsViewAndDetails)
{
    const QByteArray png = testsupport::encodeImage(testsupport::gradientImage(40, 30), "PNG");
    struct Case {
        const char *name;
        qint32 kind;
        QString text;
        QString createdAt;
        std::function<void(Preview &, qint64)> more;
        QString view, details;
        bool editable;
    } cases[] = {
        {"empty text", ckText, QString(), QStringLiteral("2026-01-02 03:04:05"), {}, QStringLiteral("text"),
         QStringLiteral("Text • 0 chars • 0 line(s) • 2026-01-02 03:04:05"), true},
        {"a LF b LF", ckText, QStringLiteral("a\nb\n"), QStringLiteral("2026-01-02 03:04:05"), {},
         QStringLiteral("text"), QStringLiteral("Text • 4 chars • 3 line(s) • 2026-01-02 03:04:05"), true},
        {"no creation time", ckText, QStringLiteral("a\r\nb"), QString(), {}, QStringLiteral("text"),
         QStringLiteral("Text • 4 chars • 2 line(s)"), true},
        {"unknown kind", 9, QStringLiteral("x"), QStringLiteral("t"), {}, QStringLiteral("text"),
         QStringLiteral("Text • 1 chars • 1 line(s) • t"), false},
        {"files", ckFiles, QString(), QStringLiteral("t"),
         [](Preview &p, qint64 id) { p.setColumn(id, "files", QStringLiteral("/a\r\n\r\n/b c\r\n")); },
         QStringLiteral("text"), QStringLiteral("Files • 2 item(s) • t"), false},
        {"image", ckImage, QString(), QStringLiteral("t"),
         [png](Preview &p, qint64 id) { p.setColumn(id, "image", png); }, QStringLiteral("image"),
         QStringLiteral("Image • 40×30 px • t"), false},
        {"RTF, as a picture", ckRtf, QStringLiteral("plain\nrtf"), QStringLiteral("t"),
         [](Preview &p, qint64 id) { p.setColumn(id, "rtf_raw", QByteArray("{\\rtf1 plain\\par rtf}")); },
         QStringLiteral("picture"), QStringLiteral("RTF • 9 chars • 2 line(s) • t"), true},
        {"RTF that draws nothing, as its plain text", ckRtf, QStringLiteral("plain"), QStringLiteral("t"),
         [](Preview &p, qint64 id) { p.setColumn(id, "rtf_raw", QByteArray("{\\rtf1 {\\v hidden}}")); },
         QStringLiteral("text"), QStringLiteral("RTF • 5 chars • 1 line(s) • t"), true},
        {"HTML with a fragment", ckHtml, QStringLiteral("bold"), QStringLiteral("t"),
         [](Preview &p, qint64 id) { p.setColumn(id, "html_raw", platform::buildCfHtml("<b>bold</b>")); },
         QStringLiteral("web"), QStringLiteral("HTML • 4 chars • 1 line(s) • t"), true},
        {"HTML without markup", ckHtml, QStringLiteral("only text"), QStringLiteral("t"), {},
         QStringLiteral("text"), QStringLiteral("HTML • 9 chars • 1 line(s) • t"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 id = addClip(c.kind, c.text, c.createdAt,
                                  [&](qint64 id) {
                                      if (c.more)
                                          c.more(*this, id);
                                  });
        frmMain->SelectClipById(id);
        EXPECT_TRUE(frmMain->pnlPreview->isVisible());
        // An RTF picture comes after its plain text.
        testsupport::waitUntil([&] { return shownView() == c.view; });
        EXPECT_EQ(shownView(), c.view);
        EXPECT_EQ(pane().Details(), c.details);
        EXPECT_EQ(pane().btnEdit_Apply->isVisible(), c.editable);
        EXPECT_EQ(pane().btnEdit_Apply->text(), QStringLiteral("Edit..."));
        EXPECT_FALSE(pane().btnCancelEditing->isVisible());
        if (c.view == QStringLiteral("text") && c.kind != ckFiles) {
            EXPECT_EQ(editorText(), QString(c.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        }
        if (c.view == QStringLiteral("image")) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return !pane().imgPreview->Image().isNull(); }));
            EXPECT_EQ(pane().imgPreview->Image().size(), QSize(40, 30));
        }
    }
    // No clip: the pane goes, with its edit button.
    frmMain->ShowClipPreview(0);
    EXPECT_FALSE(frmMain->pnlPreview->isVisible());
    EXPECT_FALSE(pane().btnEdit_Apply->isVisible());
}

TEST_F(Preview, AClipThatIsGoneLeavesAnEmptyPaneAndABadPictureIsSaid)
{
    const qint64 gone = addClip(ckText, QStringLiteral("gone"));
    frmMain->SelectClipById(gone);
    {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("DELETE FROM items WHERE id=?"));
        q.bindInt64(1, gone).exec();
    }
    frmMain->ShowClipPreview(gone);
    EXPECT_TRUE(frmMain->pnlPreview->isVisible());
    EXPECT_EQ(shownView(), QStringLiteral("none"));
    EXPECT_EQ(pane().Details(), QString());

    // Not a PNG at all: said at once. A PNG whose pixels are damaged: said
    // when its decoding fails. Either way the view stays empty and the
    // details line too.
    QByteArray damaged = testsupport::encodeImage(testsupport::gradientImage(300, 200), "PNG");
    damaged.truncate(damaged.size() / 2);
    for (const QByteArray &bytes : {QByteArray("GIF89a not a png"), damaged}) {
        SCOPED_TRACE(bytes.size());
        // Listed while another clip is selected, and then picked by the user.
        frmMain->SelectClipById(addClip(ckText, QStringLiteral("before")));
        const qint64 id = addClip(ckImage, QString(), QStringLiteral("t"),
                                  [&](qint64 id) { setColumn(id, "image", bytes); });
        okToEverything.texts.clear();
        userSelect(frmMain->ListModel()->RowOfId(id));
        // Copying the clip says its own; showing it says that the picture
        // cannot be shown.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return !okToEverything.texts.filter(QStringLiteral("The clip's picture cannot be shown: ")).isEmpty();
        })) << okToEverything.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(shownView(), QStringLiteral("image"));
        EXPECT_TRUE(pane().imgPreview->Image().isNull());
        EXPECT_EQ(pane().Details(), QString());
        // The window goes on: the next clip shows.
        frmMain->SelectClipById(addClip(ckText, QStringLiteral("next")));
        EXPECT_EQ(shownView(), QStringLiteral("text"));
    }

    // A document that cannot be written (the private folder is taken by a
    // file, which the temporary folder is too) is said with the path; the
    // window goes on.
    const QString tempDir = PrivateTempDir();
    ASSERT_TRUE(QDir(tempDir).removeRecursively());
    {
        QFile blocker(tempDir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempDir));
    const auto restoreTmp = qScopeGuard([&] { savedTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTmp); });
    const qint64 html = addClip(ckHtml, QStringLiteral("x"), QStringLiteral("t"), [&](qint64 id) {
        setColumn(id, "html_raw", platform::buildCfHtml("<b>unwritten</b>"));
    });
    okToEverything.texts.clear();
    userSelect(frmMain->ListModel()->RowOfId(html));
    EXPECT_FALSE(okToEverything.texts.filter(QDir::toNativeSeparators(tempDir)).isEmpty())
        << okToEverything.texts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QFile::remove(tempDir));
    frmMain->SelectClipById(addClip(ckText, QStringLiteral("after")));
    EXPECT_EQ(shownView(), QStringLiteral("text"));
    EXPECT_EQ(editorText(), QStringLiteral("after"));
}

TEST_F(Preview, TheEngineShowsTheLatestDocument)
{
    auto html = [&](const QByteArray &markup) {
        return addClip(ckHtml, QStringLiteral("x"), QStringLiteral("t"),
                       [&](qint64 id) { setColumn(id, "html_raw", platform::buildCfHtml(markup)); });
    };
    // Added while a text clip is selected: nothing needs the engine yet.
    frmMain->SelectClipById(addClip(ckText, QStringLiteral("text")));
    const qint64 first = html("<b>first</b>");
    const qint64 second = html("<i>second</i>");
    EXPECT_TRUE(webViews.views().isEmpty()) << "no engine before the first document";
    EXPECT_EQ(webViews.engineProblemQueries(), 0);

    frmMain->SelectClipById(first);
    ASSERT_EQ(webViews.views().size(), 1);
    EXPECT_GE(web()->engineRequests(), 1);
    frmMain->SelectClipById(second);
    EXPECT_EQ(webViews.views().size(), 1) << "one view for good";
    ASSERT_EQ(previewFiles().size(), 1) << "the first document's file is gone";
    const QString file = JoinPath(PrivateTempDir(), previewFiles().first());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF<!DOCTYPE html>"));
    EXPECT_TRUE(bytes.contains("<i>second</i>"));
    EXPECT_EQ(QFileInfo(file).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The completion shows the latest document.
    const int requests = web()->engineRequests();
    web()->completeEngine(0);
    ASSERT_EQ(web()->navigations().size(), 1);
    EXPECT_EQ(QUrl(web()->navigations().last()).toLocalFile(), file);
    EXPECT_EQ(shownView(), QStringLiteral("web"));

    // With the engine there, the next document goes at once.
    frmMain->SelectClipById(first);
    EXPECT_EQ(web()->navigations().size(), 2);
    EXPECT_EQ(web()->engineRequests(), requests);
    EXPECT_EQ(webViews.engineProblemQueries(), 1);

    // A text clip takes the document off the disk, and so does the end.
    const qint64 text = addClip(ckText, QStringLiteral("t"));
    frmMain->SelectClipById(text);
    EXPECT_TRUE(previewFiles().isEmpty());
    frmMain->SelectClipById(second);
    EXPECT_EQ(previewFiles().size(), 1);
    stop();
    EXPECT_TRUE(previewFiles().isEmpty());
}

// A filter keystroke that keeps the selected clip leaves its page as it is;
// a change to the clip shows it anew.
TEST_F(Preview, AKeystrokeThatKeepsTheClipLeavesItsPreviewAsItIs)
{
    addClip(ckText, QStringLiteral("other"));
    const qint64 page = addClip(ckHtml, QStringLiteral("some words"), QStringLiteral("2026-01-02 03:04:06"),
                                [&](qint64 id) { setColumn(id, "html_raw", platform::buildCfHtml("<b>some words</b>")); });
    frmMain->SelectClipById(page);
    ASSERT_EQ(webViews.views().size(), 1);
    web()->completeEngine(0);
    ASSERT_EQ(web()->navigations().size(), 1);
    for (const char *typed : {"w", "wo", "wor", "wo"}) {
        frmMain->edtFilter->setText(QString::fromLatin1(typed));
        ASSERT_EQ(frmMain->SelectedClipId(), page) << typed;
    }
    EXPECT_EQ(web()->navigations().size(), 1) << "a keystroke made the page again";
    EXPECT_EQ(shownView(), QStringLiteral("web"));

    setColumn(page, "html_raw", platform::buildCfHtml("<b>some other words</b>"));
    dm.RenameClip(page, QStringLiteral("renamed"));
    frmMain->edtFilter->setText(QStringLiteral("w"));
    ASSERT_EQ(frmMain->SelectedClipId(), page);
    ASSERT_EQ(web()->navigations().size(), 2);
    QFile f(QUrl(web()->navigations().last()).toLocalFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("<b>some other words</b>"));
}

TEST_F(Preview, APageTheEngineStoppedIsShownAsTextWithANoteAndTheNextAsAPage)
{
    auto html = [&](const QByteArray &markup) {
        return addClip(ckHtml, QStringLiteral("x"), QStringLiteral("t"),
                       [&](qint64 id) { setColumn(id, "html_raw", platform::buildCfHtml(markup)); });
    };
    const qint64 costly = html("<p>costly</p><p>page</p>");
    const qint64 next = html("<i>next</i>");
    frmMain->SelectClipById(costly);
    web()->completeEngine(0);
    ASSERT_EQ(web()->navigations().size(), 1);

    const QString said = QStringLiteral("This clip could not be shown as a page: the web engine stopped while "
                                        "drawing it. Its text follows.\n\ncostly\npage");
    web()->stopPage();
    EXPECT_EQ(shownView(), QStringLiteral("text"));
    EXPECT_EQ(editorText(), said);
    EXPECT_TRUE(previewFiles().isEmpty());

    // The list's rebuild after a copy shows it again, as text: the engine
    // is not given it again.
    copy(QStringLiteral("a copy meanwhile"));
    EXPECT_EQ(frmMain->SelectedClipId(), costly);
    EXPECT_EQ(shownView(), QStringLiteral("text"));
    EXPECT_EQ(editorText(), said);
    EXPECT_EQ(web()->navigations().size(), 1);

    frmMain->SelectClipById(next);
    EXPECT_EQ(shownView(), QStringLiteral("web"));
    EXPECT_EQ(web()->navigations().size(), 2);
}

TEST_F(Preview, WithoutAnEngineHtmlIsShownAsTextAndTheReasonIsSaidOnce)
{
    // What the markup names (a local picture, a data: picture, a remote
    // one, a script) stays out; the words stay.
    const QByteArray markup = "<p style=\"color:#ff0000\"><b>red</b> words</p>"
                              "<img src=\"file:///etc/hostname\"><img src=\"data:image/png;base64,iVBORw0KGgo=\">"
                              "<img src=\"https://example.invalid/pixel.png\"><script>document.write('run')</script>"
                              "<table><tr><td>a</td><td>b &amp; c</td></tr></table><a href=\"https://example.invalid/\">a link</a>";
    enum class Way { KnownBeforeStart, FailedStart };
    for (const Way way : {Way::KnownBeforeStart, Way::FailedStart}) {
        SCOPED_TRACE(way == Way::KnownBeforeStart ? "known before the start" : "failed start");
        stop();
        ASSERT_TRUE(QFile::remove(JoinPath(dataHome.path(), QStringLiteral("Stashwell/Default Category.db"))));
        webViews.setEngineProblem(way == Way::KnownBeforeStart ? QStringLiteral("This program runs as root.") : QString());
        start();
        frmMain->FSelectionCopyHintShown = true;
        okToEverything.texts.clear();
        const int queries = webViews.engineProblemQueries();
        const qint64 text = addClip(ckText, QStringLiteral("text"));
        const qint64 html = addClip(ckHtml, QStringLiteral("red words"), QStringLiteral("t"),
                                    [&](qint64 id) { setColumn(id, "html_raw", platform::buildCfHtml(markup)); });
        const qint64 other = addClip(ckHtml, QStringLiteral("other"), QStringLiteral("t"),
                                     [&](qint64 id) { setColumn(id, "html", QStringLiteral("<i>other</i>")); });
        frmMain->SelectClipById(html);
        if (way == Way::KnownBeforeStart) {
            EXPECT_TRUE(webViews.views().isEmpty()) << "the engine is never asked for";
        } else {
            ASSERT_EQ(shownView(), QStringLiteral("web"));
            web()->completeEngine(EngineFailed);
            EXPECT_TRUE(web()->navigations().isEmpty());
        }
        EXPECT_EQ(webViews.engineProblemQueries(), queries + 1);
        EXPECT_EQ(shownView(), QStringLiteral("text"));
        EXPECT_EQ(editorText(), QStringLiteral("red words\na\tb & c\na link"));
        EXPECT_EQ(pane().memoPreview->lineWrapMode(), QPlainTextEdit::WidgetWidth) << "its paragraphs are wrapped";
        EXPECT_EQ(pane().Details(), QStringLiteral("HTML • 9 chars • 1 line(s) • t"));
        EXPECT_TRUE(previewFiles().isEmpty()) << "no document waits on the disk for an engine";

        // Said once, with the reason, once the window is up.
        const QString said = way == Way::KnownBeforeStart ? QStringLiteral("This program runs as root.")
                                                          : QStringLiteral("The web engine could not start.");
        ASSERT_TRUE(testsupport::waitUntil([&] { return !okToEverything.texts.isEmpty(); }));
        EXPECT_EQ(okToEverything.texts,
                  QStringList{QStringLiteral("HTML clips are shown as plain text: the web engine cannot be used.\n")
                              + said});

        // The program goes on: other clips show, HTML without the engine,
        // which is neither asked for again nor started; nothing more is said.
        const int requests = way == Way::FailedStart ? web()->engineRequests() : 0;
        frmMain->SelectClipById(text);
        EXPECT_EQ(shownView(), QStringLiteral("text"));
        EXPECT_EQ(pane().memoPreview->lineWrapMode(), QPlainTextEdit::NoWrap) << "a text clip's lines are its own";
        frmMain->SelectClipById(other);
        EXPECT_EQ(shownView(), QStringLiteral("text"));
        EXPECT_EQ(editorText(), QStringLiteral("other"));
        EXPECT_EQ(webViews.engineProblemQueries(), queries + 1);
        if (way == Way::FailedStart) {
            EXPECT_EQ(web()->engineRequests(), requests);
        }
        copy(QStringLiteral("a copy meanwhile"));
        EXPECT_EQ(count(), 4);
        // A box comes from a queued call; one more round of the queue
        // brings any that was made.
        frmMain->SelectClipById(html);
        testsupport::drainEvents();
        EXPECT_EQ(okToEverything.texts.size(), 1);
    }

    // Of a long document the beginning is shown, marked as cut.
    QByteArray paragraphs;
    for (int i = 0; paragraphs.size() <= 2 * TPreviewPane::PreviewTextChars; ++i)
        paragraphs += "<p>paragraph " + QByteArray::number(i) + "</p>";
    frmMain->SelectClipById(addClip(ckHtml, QStringLiteral("long"), QStringLiteral("t"), [&](qint64 id) {
        setColumn(id, "html_raw", platform::buildCfHtml(paragraphs + "<p>the end</p>"));
    }));
    const QString shown = editorText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("paragraph 0\nparagraph 1\n")));
    EXPECT_FALSE(shown.contains(QStringLiteral("the end")));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_LE(shown.size(), TPreviewPane::PreviewTextChars + 2);
}

TEST_F(Preview, EditingStoresWhatTheEditorShowsAsPlainText)
{
    // Text: Edit, Cancel, Edit, Apply; line breaks become CR LF, a leading
    // U+FEFF is kept out of the editor and stored again.
    const qint64 id = addClip(ckText, QStringLiteral("\uFEFFone\ntwo\n\rthree\rfour"));
    frmMain->SelectClipById(id);
    pane().btnEdit_Apply->click();
    EXPECT_FALSE(pane().memoPreview->isReadOnly());
    EXPECT_EQ(editorText(), QStringLiteral("one\ntwo\nthree\nfour"));
    EXPECT_EQ(pane().btnEdit_Apply->text(), QStringLiteral("Apply"));
    EXPECT_TRUE(pane().btnCancelEditing->isVisible() && pane().btnCancelEditing->isEnabled());
    EXPECT_EQ(pane().Details(), QStringLiteral("Editing plain text"));
    QTest::keyClicks(pane().memoPreview, QStringLiteral("typed "));
    pane().btnCancelEditing->click();
    EXPECT_TRUE(pane().memoPreview->isReadOnly());
    EXPECT_EQ(storedText(id), QStringLiteral("\uFEFFone\ntwo\n\rthree\rfour"));
    EXPECT_EQ(pane().btnEdit_Apply->text(), QStringLiteral("Edit..."));

    pane().btnEdit_Apply->click();
    pane().btnEdit_Apply->click();
    EXPECT_EQ(storedText(id), QStringLiteral("\uFEFFone\r\ntwo\r\nthree\r\nfour"));
    EXPECT_EQ(frmMain->SelectedClipId(), id);
    EXPECT_TRUE(pane().memoPreview->isReadOnly());
    EXPECT_TRUE(pane().Details().startsWith(QStringLiteral("Text • ")));

    pane().btnEdit_Apply->click();
    pane().memoPreview->selectAll();
    QTest::keyClick(pane().memoPreview, Qt::Key_Delete);
    // Shift+Enter is a line break like Enter; a no-break space stays one.
    QTest::keyClicks(pane().memoPreview, QStringLiteral("a\u00A0b"));
    QTest::keyClick(pane().memoPreview, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(pane().memoPreview, QStringLiteral("c"));
    pane().btnEdit_Apply->click();
    EXPECT_EQ(storedText(id), QStringLiteral("\uFEFFa\u00A0b\r\nc"));
}

TEST_F(Preview, ApplyingAnHtmlClipKeepsOnlyItsPlainText)
{
    const qint64 id = addClip(ckHtml, QStringLiteral("plain"), QStringLiteral("t"), [&](qint64 id) {
        setColumn(id, "html", QStringLiteral("<b>plain</b>"));
        setColumn(id, "html_raw", platform::buildCfHtml("<b>plain</b>"));
        setColumn(id, "rtf_raw", QByteArray("{\\rtf1 x}"));
        setColumn(id, "title", QStringLiteral("named"));
        setColumn(id, "image_raw_format", QStringLiteral("PNG"));
    });
    dm.PinItem(id, true);
    dm.SetClipHotkey(id, 2, 0x41, QStringLiteral("Ctrl+A"));
    frmMain->RefreshClipList();
    const auto row = [&] {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT kind, text, title, pinned, sort_index, hotkey_vk, created_at, "
                                                       "html IS NULL AND html_raw IS NULL AND rtf IS NULL AND rtf_raw IS NULL "
                                                       "AND files IS NULL AND image IS NULL AND image_raw IS NULL "
                                                       "AND image_raw_format IS NULL FROM items WHERE id=?"));
        q.bindInt64(1, id).open();
        QStringList out;
        for (int i = 0; i < 8; ++i)
            out << q.field(i).asText();
        return out;
    };
    const QStringList before = row();
    frmMain->SelectClipById(id);

    // No to the warning changes nothing.
    okToEverything.setButton(QMessageBox::No);
    pane().btnEdit_Apply->click();
    EXPECT_FALSE(pane().FIsEditingClip);
    EXPECT_EQ(row(), before);

    okToEverything.setButton(QMessageBox::Yes);
    pane().btnEdit_Apply->click();
    ASSERT_TRUE(pane().FIsEditingClip);
    EXPECT_TRUE(okToEverything.texts.last().startsWith(QStringLiteral("Warning! This clip will be converted to plain text.")));
    EXPECT_EQ(shownView(), QStringLiteral("text"));
    EXPECT_TRUE(previewFiles().isEmpty()) << "the editor shows plain text: no document stays on the disk";
    pane().btnEdit_Apply->click();
    QStringList after = before;
    after[0] = QStringLiteral("1");
    after[7] = QStringLiteral("1");
    EXPECT_EQ(row(), after);
}

TEST_F(Preview, AnEditSurvivesTheListsRebuildsAndEndsWhenAnotherClipIsShown)
{
    const qint64 other = addClip(ckText, QStringLiteral("other"));
    const qint64 id = addClip(ckText, QStringLiteral("draft"));
    frmMain->SelectClipById(id);
    pane().btnEdit_Apply->click();
    pane().memoPreview->moveCursor(QTextCursor::End);
    QTest::keyClicks(pane().memoPreview, QStringLiteral(" unsaved"));

    // A new clip arrives, and the filter hides the clip being edited.
    copy(QStringLiteral("arrived meanwhile"));
    EXPECT_EQ(rows().size(), 3);
    frmMain->edtFilter->setText(QStringLiteral("other"));
    frmMain->edtFilter->clear();
    EXPECT_TRUE(pane().FIsEditingClip);
    EXPECT_EQ(editorText(), QStringLiteral("draft unsaved"));
    EXPECT_FALSE(pane().memoPreview->isReadOnly());
    pane().btnEdit_Apply->click();
    EXPECT_EQ(storedText(id), QStringLiteral("draft unsaved"));

    // Showing another clip on purpose ends the edit without storing.
    frmMain->SelectClipById(id);
    pane().btnEdit_Apply->click();
    QTest::keyClicks(pane().memoPreview, QStringLiteral("lost "));
    frmMain->SelectClipById(other);
    EXPECT_FALSE(pane().FIsEditingClip);
    EXPECT_EQ(storedText(id), QStringLiteral("draft unsaved"));
    EXPECT_EQ(editorText(), QStringLiteral("other"));
    EXPECT_EQ(pane().btnEdit_Apply->text(), QStringLiteral("Edit..."));

    // Add Empty Clip opens the editor on the new clip at once.
    frmMain->btnNew->click();
    EXPECT_TRUE(pane().FIsEditingClip);
    EXPECT_EQ(editorText(), QStringLiteral(" "));
    EXPECT_EQ(pane().FEditingClipId, dm.NewestClipId());
    pane().btnCancelEditing->click();
    EXPECT_EQ(storedText(dm.NewestClipId()), QStringLiteral(" "));
}

TEST_F(Preview, WhileAClipIsEditedTheCommandsActOnItOrOnNothing)
{
    const qint64 other = addClip(ckText, QStringLiteral("other words"));
    const qint64 draft = addClip(ckText, QStringLiteral("draft"));
    frmMain->SelectClipById(draft);
    pane().btnEdit_Apply->click();
    pane().memoPreview->moveCursor(QTextCursor::End);
    QTest::keyClicks(pane().memoPreview, QStringLiteral(" unsaved"));
    const QString onClipboard = clipboardText();
    const auto pinned = [&](qint64 id) {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT pinned FROM items WHERE id=?"));
        q.bindInt64(1, id).open();
        return q.field(0).asInt64();
    };
    const auto stillEditing = [&] {
        EXPECT_TRUE(pane().FIsEditingClip);
        EXPECT_EQ(pane().FEditingClipId, draft);
        EXPECT_EQ(editorText(), QStringLiteral("draft unsaved"));
    };

    // Typed keystroke by keystroke, the filter hides the clip being edited
    // and shows the other one: no row becomes the one the commands act on.
    frmMain->edtFilter->setFocus();
    QTest::keyClicks(frmMain->edtFilter, QStringLiteral("other"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !frmMain->ListModel()->Filtering(); }));
    EXPECT_EQ(rows(), QStringList{QStringLiteral("other words")});
    EXPECT_EQ(frmMain->SelectedClipId(), 0);
    EXPECT_FALSE(frmMain->btnPin->isEnabled());
    EXPECT_FALSE(frmMain->btnDelete->isEnabled());
    EXPECT_FALSE(frmMain->btnPasteToActiveWindow->isEnabled());
    stillEditing();
    // Enter in the filter pastes nothing, and a copy that arrives meanwhile
    // is listed but not chosen.
    QTest::keyClick(frmMain->edtFilter, Qt::Key_Return);
    EXPECT_FALSE(frmMain->FPaste->FPasteTimer->isActive());
    EXPECT_FALSE(frmMain->isMinimized());
    EXPECT_EQ(clipboardText(), onClipboard);
    copy(QStringLiteral("other arrival"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows().size() == 2 && !frmMain->ListModel()->Filtering(); }));
    EXPECT_EQ(frmMain->SelectedClipId(), 0);
    stillEditing();

    // The clip being edited listed again is the selected one, and the
    // commands act on it.
    frmMain->edtFilter->clear();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !frmMain->ListModel()->Filtering(); }));
    EXPECT_EQ(frmMain->SelectedClipId(), draft);
    stillEditing();
    frmMain->btnPin->click();
    EXPECT_EQ(pinned(draft), 1);
    EXPECT_EQ(pinned(other), 0);
    stillEditing();
    pane().btnEdit_Apply->click();
    EXPECT_EQ(storedText(draft), QStringLiteral("draft unsaved"));
    EXPECT_EQ(frmMain->SelectedClipId(), draft);
}

TEST_F(Preview, AnRtfPictureComesAfterItsTextAndOnlyForTheClipStillShown)
{
    const qint64 rtf = addRtfClip("{\\rtf1\\fs40 formatted \\b text}");
    const qint64 longer = addRtfClip("{\\rtf1\\fs40 one\\par two\\par three\\par four}");
    const qint64 text = addClip(ckText, QStringLiteral("other"));
    frmMain->SelectClipById(rtf);
    EXPECT_EQ(shownView(), QStringLiteral("text")) << "its plain text at once";
    EXPECT_EQ(editorText(), QStringLiteral("plain"));
    // Another clip shown before the picture is drawn: the picture is
    // dropped. The pictures are drawn one after the other, so once the
    // next RTF clip's picture is shown, the dropped one has come and gone;
    // the picture view was shown once, for the next clip.
    PictureShows shows(pane().rtfPreview);
    frmMain->SelectClipById(text);
    EXPECT_EQ(shownView(), QStringLiteral("text"));
    frmMain->SelectClipById(longer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownView() == QStringLiteral("picture"); }));
    EXPECT_TRUE(shows.onlyTheShownOne()) << shows.heights.size() << " shows";

    // Drawn by our own reader, as wide as the view shows it: no engine, no
    // file on the disk.
    frmMain->SelectClipById(rtf);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownView() == QStringLiteral("picture"); }));
    const QImage picture = pane().rtfPreview->Picture();
    EXPECT_EQ(picture.width(), pane().rtfPreview->PictureWidthFor(pane().rtfPreview->width()));
    EXPECT_GT(picture.height(), 2 * RtfMargin);
    EXPECT_GT(ContentHeightOfBitmap(picture), RtfMargin);
    EXPECT_TRUE(webViews.views().isEmpty());
    EXPECT_EQ(webViews.engineProblemQueries(), 0);
    EXPECT_TRUE(previewFiles().isEmpty());
}

TEST_F(Preview, TheDrawingOfALeftRtfClipIsAbandonedForTheNextOne)
{
    // One far tab stop and 40,000 tabs, then 60,000 lines: drawn whole,
    // its picture took minutes, and all RTF pictures are drawn one after
    // the other.
    QByteArray slow = "{\\rtf1\\pard\\tx2147483647 x";
    for (int i = 0; i < 40000; ++i)
        slow += "\\tab";
    slow += "\\par\\pard ";
    for (int i = 0; i < 60000; ++i)
        slow += "Line " + QByteArray::number(i) + " of the text after the tabs\\par ";
    slow += "}";
    const qint64 left = addRtfClip(slow);
    const qint64 next = addRtfClip("{\\rtf1\\fs40 next}");

    // The user leaves the clip at once: the next clip's picture comes
    // without waiting for the left one's, which is never shown.
    PictureShows shows(pane().rtfPreview);
    frmMain->SelectClipById(left);
    frmMain->SelectClipById(next);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownView() == QStringLiteral("picture"); }));
    EXPECT_TRUE(shows.onlyTheShownOne()) << shows.heights.size() << " shows";
    EXPECT_EQ(pane().FRtfDrawer->Finished(), 1) << "the left clip's drawing did not run to its end";
}

TEST_F(Preview, ATextTooLongForTheEditorIsSaidAndNotOpened)
{
    const qint64 id = addClip(ckText, QString(TPreviewPane::MaxEditChars + 1, QLatin1Char('x')));
    frmMain->SelectClipById(id);
    // The view shows the beginning of the text; the details count all of it.
    EXPECT_LE(editorText().size(), TPreviewPane::PreviewTextChars + 2);
    EXPECT_TRUE(pane().Details().startsWith(QStringLiteral("Text • %1 chars").arg(TPreviewPane::MaxEditChars + 1)));
    okToEverything.texts.clear();
    pane().btnEdit_Apply->click();
    EXPECT_FALSE(pane().FIsEditingClip);
    ASSERT_EQ(okToEverything.texts.size(), 1);
    EXPECT_TRUE(okToEverything.texts.first().startsWith(QStringLiteral("This clip is too long to be edited here")));
}

TEST_F(Preview, ALongLineIsShownWhole)
{
    // A minified JSON document: 20,000 characters on one line, no blank.
    QString line = QStringLiteral("[");
    for (int i = 0; line.size() < 20000; ++i)
        line += QStringLiteral("{\"id\":%1,\"url\":\"https://example.org/%1\"},").arg(i);
    line.truncate(20000);
    const qint64 id = addClip(ckText, line);
    frmMain->SelectClipById(id);
    ASSERT_EQ(shownView(), QStringLiteral("text"));
    EXPECT_EQ(editorText(), line);
    EXPECT_EQ(pane().memoPreview->document()->blockCount(), 1);
    // It scrolls to its end rather than being broken into lines.
    EXPECT_EQ(pane().memoPreview->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_GT(pane().memoPreview->horizontalScrollBar()->maximum(), 0);
}

TEST_F(Preview, TheDetailsLineFollowsALanguageChange)
{
    // The real translation file, in English until the user switches; the
    // next tests start in English again.
    platform::SimulatedValueStore noChoice;
    LoadTranslation(noChoice, 0x09, QStringLiteral(TRANSL_DT));
    const auto english = qScopeGuard([] {
        platform::SimulatedValueStore none;
        LoadTranslation(none, 0x09, QStringLiteral(TRANSL_DT));
    });
    // The language switched in the settings dialog, as the user does it.
    frmSettings->show();
    const auto switchTo = [&](const char *code) {
        const qsizetype index = std::find_if(LanguageTexts.begin(), LanguageTexts.end(),
                                             [&](const QStringList &l) { return l.value(1) == QLatin1String(code); })
            - LanguageTexts.begin();
        ASSERT_LT(index, frmSettings->cmbLanguage->count()) << code << " is not offered";
        frmSettings->cmbLanguage->setCurrentIndex(int(index));
        frmSettings->cmbLanguageCloseUp();
    };

    const qint64 id = addClip(ckText, QStringLiteral("a\nb\n"));
    frmMain->SelectClipById(id);
    ASSERT_EQ(pane().Details(), QStringLiteral("Text • 4 chars • 3 line(s) • 2026-01-02 03:04:05"));

    // The clip stays selected while the language changes under it.
    switchTo("de");
    EXPECT_EQ(pane().Details(), QStringLiteral("Text • 4 Zeichen • 3 Zeile(n) • 2026-01-02 03:04:05"));

    pane().btnEdit_Apply->click();
    ASSERT_TRUE(pane().FIsEditingClip);
    EXPECT_EQ(pane().Details(), QStringLiteral("Bearbeitung als reiner Text"));
    switchTo("en");
    EXPECT_EQ(pane().Details(), QStringLiteral("Editing plain text"));
    pane().btnCancelEditing->click();
    EXPECT_EQ(pane().Details(), QStringLiteral("Text • 4 chars • 3 line(s) • 2026-01-02 03:04:05"));
}

TEST_F(Preview, AClipCopiedAsMarkupAloneIsCaptionedCountedFoundEditedAndGivenBackAsItsWords)
{
    const platform::FormatId rtfFormat = cb.registerFormat(QStringLiteral("Rich Text Format"));
    const platform::FormatId htmlFormat = cb.registerFormat(QStringLiteral("HTML Format"));
    const auto offer = [&](platform::FormatId format, const QByteArray &bytes) {
        const qint64 before = dm.NewestClipId();
        EXPECT_TRUE(cb.offerAsOtherProgram({{format, bytes}}));
        EXPECT_TRUE(testsupport::waitUntil([&] { return dm.NewestClipId() != before; }));
        frmMain->RefreshClipList();
        return dm.NewestClipId();
    };
    const qint64 rtf = offer(rtfFormat, "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\b Quarterly report\\b0\\par "
                                        "Sales rose by a third.\\par}");
    const qint64 html = offer(htmlFormat, platform::buildCfHtml("<h1>Weekly digest</h1><p>Caf&eacute; opens</p>"));
    const QString rtfCaption = QStringLiteral("Quarterly report Sales rose by a third.");
    const QString htmlCaption = QStringLiteral("Weekly digest Caf\u00E9 opens");
    EXPECT_EQ(rows(), (QStringList{htmlCaption, rtfCaption}));

    const struct {
        qint64 id;
        QString words, details;
    } clips[] = {
        // The first copy stays selected while the next arrives: the other
        // one is picked first, so that each pick puts its clip back.
        {html, QStringLiteral("Weekly digest\nCaf\u00E9 opens"), QStringLiteral("HTML \u2022 24 chars \u2022 2 line(s)")},
        {rtf, QStringLiteral("Quarterly report\nSales rose by a third.\n"), QStringLiteral("RTF \u2022 40 chars \u2022 3 line(s)")},
    };
    for (const auto &c : clips) {
        SCOPED_TRACE(c.id);
        userSelect(frmMain->ListModel()->RowOfId(c.id));
        EXPECT_TRUE(pane().Details().startsWith(c.details)) << pane().Details().toStdString();
        EXPECT_EQ(clipboardText(), c.words);
        okToEverything.setButton(QMessageBox::Yes);
        pane().btnEdit_Apply->click();
        ASSERT_TRUE(pane().FIsEditingClip);
        EXPECT_EQ(editorText(), c.words);
        pane().btnCancelEditing->click();
    }

    // Found by the words shown, not by the markup.
    const auto filtered = [&](const QString &filter) {
        frmMain->edtFilter->setText(filter);
        frmMain->ListModel()->FinishFilter();
        return rows();
    };
    EXPECT_EQ(filtered(QStringLiteral("sales rose")), QStringList{rtfCaption});
    EXPECT_EQ(filtered(QStringLiteral("caf\u00E9")), QStringList{htmlCaption});
    EXPECT_EQ(filtered(QStringLiteral("fonttbl")), QStringList());
    EXPECT_EQ(filtered(QStringLiteral("StartHTML")), QStringList());
}

TEST_F(Preview, AMarkupClipReadOnlyInPartIsSaidAndNotOpened)
{
    // A picture too large to be read through before the text after it.
    const QByteArray rtf = "{\\rtf1\\ansi Before the picture\\par{\\pict\\pngblip " + QByteArray(MaxMarkupRtfBytes, '0')
        + "}\\par After it\\par}";
    const qint64 id = addClip(ckRtf, QString(), QStringLiteral("t"), [&](qint64 id) {
        setColumn(id, "rtf", BytesToSafeText(rtf));
        setColumn(id, "rtf_raw", rtf);
    });
    frmMain->SelectClipById(id);
    okToEverything.setButton(QMessageBox::Yes);
    okToEverything.texts.clear();
    pane().btnEdit_Apply->click();
    EXPECT_FALSE(pane().FIsEditingClip);
    ASSERT_EQ(okToEverything.texts.size(), 1);
    EXPECT_EQ(okToEverything.texts.first(),
              QStringLiteral("Only the beginning of this clip can be read as text: it cannot be edited here."));
}

TEST_F(Preview, RenamingTakesTheNameAndCancelTakesTheProposal)
{
    const qint64 id = addClip(ckText, QStringLiteral("first line\nsecond"));
    frmMain->SelectClipById(id);
    const auto title = [&] {
        TSqliteQuery q(dm.FDConnection, QStringLiteral("SELECT title FROM items WHERE id=?"));
        q.bindInt64(1, id).open();
        return q.field(0).asText();
    };
    testsupport::InputDialogAnswerer answerer;
    answerer.setAnswer(std::nullopt);
    frmMain->btnRenameClip->click();
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("Rename Clip"));
    EXPECT_EQ(answerer.seen[0].prompt, QStringLiteral("Clip name:"));
    const QString summary = MakeClipSummary(ckText, QStringLiteral("first line\nsecond"), {}, {}, {});
    EXPECT_EQ(answerer.seen[0].proposed, summary);
    EXPECT_EQ(title(), summary) << "Cancel stores the proposed name";

    answerer.setAnswer(QStringLiteral("  My name  "));
    frmMain->btnRenameClip->click();
    EXPECT_EQ(title(), QStringLiteral("My name"));
    EXPECT_EQ(rows().first(), QStringLiteral("My name"));
    EXPECT_EQ(frmMain->SelectedClipId(), id);

    answerer.setAnswer(QStringLiteral("   "));
    frmMain->btnRenameClip->click();
    EXPECT_EQ(title(), QString());
    EXPECT_EQ(rows().first(), summary);
}

TEST_F(Preview, ThePanesHeightIsKeptBetweenRuns)
{
    const qint64 id = addClip(ckText, QStringLiteral("x"));
    frmMain->SelectClipById(id);
    testsupport::drainEvents();
    QSplitter *splitter = frmMain->Splitter1;
    ASSERT_TRUE(splitter->handle(1)->isVisible());
    const int before = frmMain->pnlPreview->height();
    // The user drags the handle up by 80 pixels.
    QWidget *handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip - QPoint(0, 80));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 80));
    const int dragged = frmMain->pnlPreview->height();
    ASSERT_GT(dragged, before + 40);

    stop();
    start();
    frmMain->SelectClipById(frmMain->ListModel()->Row(0).Id);
    testsupport::drainEvents();
    EXPECT_NEAR(frmMain->pnlPreview->height(), dragged, 2);
}

} // namespace
