#include "uPreviewPane.h"

#include "uClipListView.h"
#include "uClipboardUtils.h"
#include "uData.h"
#include "uHistory.h"
#include "uMarkupText.h"
#include "uPreviewDocument.h"
#include "uPictureView.h"
#include "uRtfPreview.h"
#include "uUtils.h"

#include "platform/error.h"
#include "platform/file_ops.h"
#include "translation.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace {

constexpr QChar ByteOrderMark(0xFEFF);

// Line breaks as the editor keeps them: CR LF, CR alone, LF alone and an
// LF CR pair are each one break.
QString OneBreakPerLineEnd(const QString &Text)
{
    QString out;
    out.reserve(Text.size());
    const qsizetype n = Text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            const QChar pair = c == QLatin1Char('\r') ? QLatin1Char('\n') : QLatin1Char('\r');
            if (i + 1 < n && Text[i + 1] == pair)
                ++i;
            out.append(QLatin1Char('\n'));
        } else {
            out.append(c);
        }
    }
    return out;
}

// The editor's text with CR LF line breaks. The raw text keeps no-break
// spaces, which the plain-text export would turn into spaces.
QString EditorText(const QPlainTextEdit &Editor)
{
    QString t = Editor.document()->toRawText();
    t.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return t;
}

// A decoded picture no larger than the screen: the view never shows more, and
// a huge one would cost its full size in memory.
QImage DecodePng(const QByteArray &Png, const QSize &Bound, QString &Error)
{
    QBuffer buffer;
    buffer.setData(Png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull()) {
        Error = reader.errorString();
        return image;
    }
    // Scaled after decoding: the reader's own scaling of a PNG costs more
    // than the decoding itself.
    if (image.width() > Bound.width() || image.height() > Bound.height())
        image = image.scaled(Bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QString StoppedPageNote()
{
    return TranslateText(
        QStringLiteral("This clip could not be shown as a page: the web engine stopped while drawing it. Its text follows."));
}

QString PictureError(const QString &DecoderMessage)
{
    return FillFormat(TranslateText(QStringLiteral("The clip's picture cannot be shown: %s")), {DecoderMessage});
}

} // namespace

TImageView::TImageView(QWidget *Parent)
    : QWidget(Parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TImageView::SetImage(const QImage &Image)
{
    FImage = Image;
    update();
}

void TImageView::paintEvent(QPaintEvent *)
{
    if (FImage.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize fitted = FImage.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, FImage);
}

TPreviewPane::TPreviewPane(TPreviewHost &Main, TdmData &Data, platform::WebViewFactory &WebViews, QWidget *Parent)
    : QWidget(Parent)
    , FMain(Main)
    , FData(Data)
    , FWebViews(WebViews)
{
    setObjectName(QStringLiteral("pnlPreview"));
    FRtfDrawer = new TRtfPictureDrawer(this);
    FRtfResizeTimer = new QTimer(this);
    FRtfResizeTimer->setSingleShot(true);
    FRtfResizeTimer->setInterval(150);
    connect(FRtfResizeTimer, &QTimer::timeout, this, [this] {
        if (FShownRtf.isEmpty() || FIsEditingClip)
            return;
        ++FPictureRequest; // a drawing for the old width is no longer wanted
        StartRtfPicture(FShownRtf);
    });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(2);

    imgPreview = new TImageView(this);
    imgPreview->hide();
    memoPreview = new QPlainTextEdit(this);
    memoPreview->setReadOnly(true);
    memoPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoPreview->setFrameShadow(QFrame::Raised);
    memoPreview->hide();
    memoPreview->installEventFilter(this);
    rtfPreview = new TPictureView(this);
    rtfPreview->hide();
    column->addWidget(imgPreview, 1);
    column->addWidget(memoPreview, 1);
    column->addWidget(rtfPreview, 1);

    pnlInfo = new QWidget(this);
    pnlInfo->setFixedHeight(28);
    auto *strip = new QHBoxLayout(pnlInfo);
    strip->setContentsMargins(2, 0, 0, 0);
    lblInfo = new QLabel(pnlInfo);
    lblInfo->setTextFormat(Qt::PlainText);
    lblInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    strip->addWidget(lblInfo, 1);
    btnCancelEditing = new QPushButton(pnlInfo);
    btnEdit_Apply = new QPushButton(pnlInfo);
    for (QPushButton *b : {btnCancelEditing, btnEdit_Apply}) {
        b->setFixedSize(84, 23);
        b->hide();
        b->setEnabled(false);
        strip->addWidget(b);
    }
    column->addWidget(pnlInfo);
    TranslateInterface();

    connect(btnEdit_Apply, &QPushButton::clicked, this, [this] { btnEdit_ApplyClick(); });
    connect(btnCancelEditing, &QPushButton::clicked, this, [this] { btnCancelEditingClick(); });
    hide();
}

TPreviewPane::~TPreviewPane()
{
    // The last document holds clipboard content outside the database.
    if (!FPendingHtmlFileName.isEmpty())
        platform::removeFile(FPendingHtmlFileName);
}

void TPreviewPane::TranslateInterface()
{
    btnCancelEditing->setText(TranslateText(QStringLiteral("Cancel")));
    btnEdit_Apply->setText(FIsEditingClip ? TranslateText(QStringLiteral("Apply"))
                                          : TranslateText(QStringLiteral("Edit...")));
    SetDetails(FDetailsFormat, FDetailsNumbers, FDetailsCreatedAt);
}

QString TPreviewPane::Details() const
{
    return lblInfo->text();
}

void TPreviewPane::SetDetails(const QString &Format, const QStringList &Numbers, const QString &CreatedAt)
{
    FDetailsFormat = Format;
    FDetailsNumbers = Numbers;
    FDetailsCreatedAt = CreatedAt;
    QString details = Format.isEmpty() ? QString() : FillFormat(TranslateText(Format), Numbers);
    if (!details.isEmpty() && !CreatedAt.isEmpty())
        details += QStringLiteral(" • ") + CreatedAt;
    lblInfo->setText(details);
}

void TPreviewPane::ShowClipPreview(qint64 Id)
{
    if (FIsEditingClip) {
        // The user's unsaved text stays as it is while the list is rebuilt
        // (a new clip, a filter keystroke): only showing another clip on
        // purpose ends the edit.
        if (Id == FEditingClipId || FMain.RefreshingList()) {
            FMain.UpdateCommandButtons();
            return;
        }
        FIsEditingClip = false;
        FEditHadLeadingFEFF = false;
        FEditingClipId = 0;
    }

    if (Id != FPictureFailedId)
        FPictureFailedId = 0;
    memoPreview->clear();
    memoPreview->setReadOnly(true);
    imgPreview->Clear();
    rtfPreview->Clear();
    ++FPictureRequest;
    FRtfDrawer->Abandon();
    FShownRtf.clear();
    SetDetails(QString());
    HidePreviewViews();

    if (Id == 0) {
        hide();
        DeletePreviewFile();
        FMain.EnableShownClipCommands(false);
        UpdateEditButtons(-1);
        FMain.UpdateCommandButtons();
        return;
    }
    FMain.EnableShownClipCommands(true);
    if (isHidden()) {
        show();
        FMain.PlacePreviewPane();
    }

    if (!FData.FDConnection.isOpen())
        return;
    TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT * FROM items WHERE id=:id"));
    q.bindInt64(":id", Id).open();
    if (q.eof())
        return;
    const qint64 kind = q.field("kind").asInt64();
    const QString createdAt = q.field("created_at").asText();

    QString format;
    QStringList numbers;
    bool document = false;
    switch (kind) {
    case ckHtml: {
        // Looked at, not kept: a huge text is not held twice.
        const QString plain = PeekClipPlainText(FData, q);
        QString html = ExtractCfHtmlFragment(ReadBlobBytes(q.field("html_raw")));
        if (TrimBlanks(html).isEmpty())
            html = q.field("html").asText();
        if (!TrimBlanks(html).isEmpty()) {
            ShowPreviewHtml(html);
            document = true;
        } else {
            ShowPreviewText(plain);
        }
        format = QStringLiteral("HTML • %d chars • %d line(s)");
        numbers = {QString::number(plain.size()), QString::number(CountTextLines(plain))};
        break;
    }
    case ckImage: {
        imgPreview->show();
        DeletePreviewFile();
        const QSize size = ShowPreviewImage(Id, ReadBlobBytes(q.field("image")));
        if (!size.isValid())
            return; // said once; the view and the details stay empty
        format = QStringLiteral("Image • %d×%d px");
        numbers = {QString::number(size.width()), QString::number(size.height())};
        break;
    }
    case ckRtf: {
        // The plain text until the picture of the formatted text is drawn:
        // a long document takes longer than a step through the list may.
        // Looked at, not kept: a huge text is not held twice.
        const QString plain = PeekClipPlainText(FData, q);
        ShowPreviewText(plain);
        StartRtfPicture(ReadBlobBytes(q.field("rtf_raw")));
        format = QStringLiteral("RTF • %d chars • %d line(s)");
        numbers = {QString::number(plain.size()), QString::number(CountTextLines(plain))};
        break;
    }
    case ckFiles: {
        const QString files = q.field("files").asText();
        ShowPreviewText(files);
        format = QStringLiteral("Files • %d item(s)");
        numbers = {QString::number(CountFileItems(files))};
        break;
    }
    default: {
        // Looked at, not kept: a huge text is not held twice.
        const QString plain = PeekClipPlainText(FData, q);
        ShowPreviewText(plain);
        format = QStringLiteral("Text • %d chars • %d line(s)");
        numbers = {QString::number(plain.size()), QString::number(CountTextLines(plain))};
        break;
    }
    }
    if (!document)
        DeletePreviewFile();

    SetDetails(format, numbers, createdAt);
    UpdateEditButtons(int(kind));
    FMain.UpdateCommandButtons();
}

void TPreviewPane::HidePreviewViews()
{
    memoPreview->hide();
    imgPreview->hide();
    rtfPreview->hide();
    if (FEdgeBrowser)
        FEdgeBrowser->widget()->hide();
}

void TPreviewPane::ShowPreviewText(const QString &Text, bool Wrap)
{
    HidePreviewViews();
    memoPreview->setReadOnly(true);
    memoPreview->setLineWrapMode(Wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // The details line still counts all of the text.
    memoPreview->setPlainText(
        PreviewExcerpt(Text, PreviewTextChars, Wrap ? PreviewWrappedLineChars : PreviewTextChars));
    memoPreview->show();
}

QSize TPreviewPane::ShowPreviewImage(qint64 Id, const QByteArray &Png)
{
    QBuffer buffer;
    buffer.setData(Png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader header(&buffer, "png");
    header.setDecideFormatFromContent(false);
    const QSize size = header.size();
    if (!size.isValid() || Png.isEmpty()) {
        PictureFailed(Id, header.errorString());
        return {};
    }

    // Decoding a large picture takes longer than a step through the list
    // may; the picture follows when it is ready, unless another clip was
    // shown meanwhile.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QSize bound = screen ? screen->size() * screen->devicePixelRatio() : QSize(4096, 4096);
    const quint64 request = FPictureRequest;
    QPointer<TPreviewPane> pane(this);
    QThreadPool::globalInstance()->start([pane, request, Id, Png, bound] {
        QString error;
        QImage image = DecodePng(Png, bound, error);
        QMetaObject::invokeMethod(
            qApp,
            [pane, request, Id, image = std::move(image), error] {
                if (!pane || pane->FPictureRequest != request)
                    return;
                if (image.isNull()) {
                    pane->SetDetails(QString());
                    pane->PictureFailed(Id, error);
                    return;
                }
                pane->imgPreview->SetImage(image);
            },
            Qt::QueuedConnection);
    });
    return size;
}

void TPreviewPane::StartRtfPicture(const QByteArray &Rtf)
{
    FShownRtf = Rtf;
    if (Rtf.isEmpty())
        return;
    const quint64 request = FPictureRequest;
    const int paneWidth = width();
    FRtfWidth = paneWidth;
    // Drawn at the width the view shows it at, so that it is not scaled.
    const QMargins margins = layout()->contentsMargins();
    const int drawWidth = rtfPreview->PictureWidthFor(paneWidth - margins.left() - margins.right());
    FRtfDrawer->Draw(Rtf, drawWidth, [this, request](const QImage &Picture) {
        if (Picture.isNull() || FPictureRequest != request || FIsEditingClip)
            return; // the plain text stays
        ShowRtfPicture(Picture);
    });
}

void TPreviewPane::ShowRtfPicture(const QImage &Picture)
{
    HidePreviewViews();
    rtfPreview->SetPicture(Picture);
    rtfPreview->show();
}

void TPreviewPane::PictureFailed(qint64 Id, const QString &DecoderMessage)
{
    if (FPictureFailedId == Id)
        return;
    FPictureFailedId = Id;
    throw platform::Error(PictureError(DecoderMessage));
}

void TPreviewPane::DeletePreviewFile()
{
    if (FPendingHtmlFileName.isEmpty())
        return;
    const QString error = platform::removeFile(FPendingHtmlFileName);
    if (!error.isEmpty() && QFileInfo::exists(FPendingHtmlFileName))
        throw platform::Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(FPendingHtmlFileName), error));
    FPendingHtmlFileName.clear();
}

void TPreviewPane::ShowPreviewHtml(const QString &Html)
{
    // Told before the document is made: making one of 50 MB holds the
    // window for a quarter of a second or more, again at each copy while
    // the list shows it.
    QStringView trimmed(Html);
    while (!trimmed.isEmpty() && trimmed.front() <= QLatin1Char(' '))
        trimmed = trimmed.mid(1);
    while (!trimmed.isEmpty() && trimmed.back() <= QLatin1Char(' '))
        trimmed.chop(1);
    if (trimmed.size() > MaxPageChars) {
        DeletePreviewFile();
        ShowHtmlWithoutEngine(
            Html,
            FillFormat(TranslateText(QStringLiteral(
                           "This clip is too large to be shown as a page (%d characters; at most %d). Its text follows.")),
                       {QString::number(trimmed.size()), QString::number(MaxPageChars)}));
        return;
    }
    QString document = WrapHtmlDocument(Html);
    if (!WebEngineUsable()) {
        DeletePreviewFile();
        ShowHtmlWithoutEngine(document);
        return;
    }
    // Shown again at each rebuild of the list, it would be stopped again.
    if (document == FStoppedHtml) {
        DeletePreviewFile();
        ShowHtmlWithoutEngine(document, StoppedPageNote());
        return;
    }
    EnsureEdgeBrowser();
    FPendingHtml = std::move(document);
    DeletePreviewFile();
    if (!FPendingHtml.isEmpty()) {
        // Named after the milliseconds since the system started.
        QElapsedTimer clock;
        clock.start();
        const QString path = JoinPath(PrivateTempDir(), QStringLiteral("snipdesk_html_preview_%1.html")
                                                            .arg(clock.msecsSinceReference()));
        const QString error = platform::writePrivateFile(path, QByteArray("\xEF\xBB\xBF") + FPendingHtml.toUtf8());
        if (!error.isEmpty())
            throw platform::Error(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error));
        FPendingHtmlFileName = path;
    }
    HidePreviewViews();
    FEdgeBrowser->widget()->show();
    BringStripToFront();
    if (FEdgeBrowser->engineCreated())
        NavigatePendingHtml();
    else
        FEdgeBrowser->createEngine();
}

void TPreviewPane::BringStripToFront()
{
    if (FEdgeBrowser)
        FEdgeBrowser->widget()->raise();
    pnlInfo->raise();
    btnEdit_Apply->raise();
    btnCancelEditing->raise();
}

void TPreviewPane::EnsureEdgeBrowser()
{
    if (FEdgeBrowser)
        return;
    FEdgeBrowser = FWebViews.createWebView(this);
    platform::WebView *view = FEdgeBrowser.get();
    view->widget()->hide();
    // In the views' place, above the details strip.
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->insertWidget(column->indexOf(pnlInfo), view->widget(), 1);
    view->onEngineCreated = [this, view](int Result) { EdgeBrowserCreateWebViewCompleted(view, Result); };
    view->onPageStopped = [this] { EdgeBrowserPageStopped(); };
    view->createEngine();
}

void TPreviewPane::NavigatePendingHtml()
{
    if (FEdgeBrowser && FEdgeBrowser->engineCreated() && !FPendingHtmlFileName.isEmpty())
        FEdgeBrowser->navigate(FilePathToUrl(FPendingHtmlFileName));
}

void TPreviewPane::EdgeBrowserCreateWebViewCompleted(platform::WebView *Sender, int Result)
{
    if (Result >= 0) {
        if (!FPendingHtml.isEmpty())
            NavigatePendingHtml();
        return;
    }
    // An engine that failed to start once is not asked again in this run:
    // the document waiting for it is shown without it, as later ones are.
    const bool waiting = Sender->widget()->isVisibleTo(this);
    Sender->widget()->hide();
    GiveUpWebEngine(QStringLiteral("The web engine could not start."));
    if (waiting) {
        DeletePreviewFile();
        ShowHtmlWithoutEngine(FPendingHtml);
    }
}

void TPreviewPane::EdgeBrowserPageStopped()
{
    // Said only while the pane still shows that document.
    if (!FEdgeBrowser || !FEdgeBrowser->widget()->isVisibleTo(this))
        return;
    FStoppedHtml = FPendingHtml;
    DeletePreviewFile();
    ShowHtmlWithoutEngine(FPendingHtml, StoppedPageNote());
}

bool TPreviewPane::WebEngineUsable()
{
    if (!FWebEngineAsked) {
        FWebEngineAsked = true;
        const QString problem = FWebViews.engineProblem();
        if (!problem.isEmpty())
            GiveUpWebEngine(problem);
    }
    return FWebEngineProblem.isEmpty();
}

void TPreviewPane::GiveUpWebEngine(const QString &Reason)
{
    if (!FWebEngineProblem.isEmpty())
        return;
    FWebEngineProblem = Reason;
    const QString text = TranslateText(QStringLiteral("HTML clips are shown as plain text: the web engine cannot be used."))
        + QLatin1Char('\n') + TranslateText(Reason);
    // Said once the window is up: a clip shown as the program starts must
    // not bring a box before its window. Not a modal loop of its own, so
    // copies go on being recorded while the box waits.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            auto *box = new QMessageBox(QMessageBox::Information, QString::fromLatin1(ApplicationTitle), text,
                                        QMessageBox::Ok, FMain.HostWindow());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        },
        Qt::QueuedConnection);
}

void TPreviewPane::ShowHtmlWithoutEngine(const QString &Document, const QString &Note)
{
    // Its text, as a page's paragraphs read: Qt's own rich text cannot be
    // given a clip's HTML (a few kilobytes of nested tables or spanned
    // columns hold the window for minutes).
    const QString text = HtmlToText(Document, PreviewTextChars);
    ShowPreviewText(Note.isEmpty() ? text : Note + QStringLiteral("\n\n") + text, true);
}

void TPreviewPane::UpdateEditButtons(int Kind)
{
    btnCancelEditing->setVisible(FIsEditingClip);
    btnCancelEditing->setEnabled(FIsEditingClip);
    if (FIsEditingClip) {
        btnEdit_Apply->setText(TranslateText(QStringLiteral("Apply")));
        btnEdit_Apply->setVisible(true);
        btnEdit_Apply->setEnabled(true);
        return;
    }
    btnEdit_Apply->setText(TranslateText(QStringLiteral("Edit...")));
    const bool editable = Kind == ckText || Kind == ckHtml || Kind == ckRtf;
    btnEdit_Apply->setVisible(editable);
    btnEdit_Apply->setEnabled(editable);
    BringStripToFront();
}

void TPreviewPane::btnEdit_ApplyClick()
{
    if (FIsEditingClip)
        ApplyClipEditing();
    else
        BeginClipEditing(FMain.SelectedClipId());
}

void TPreviewPane::btnCancelEditingClick()
{
    CancelClipEditing();
}

void TPreviewPane::BeginClipEditing(qint64 Id)
{
    if (Id == 0 || !FData.FDConnection.isOpen())
        return;
    // The clip's text, or nothing when the clip is gone.
    bool whole = true;
    const auto plainText = [&]() -> std::optional<QString> {
        TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT * FROM items WHERE id=:id"));
        q.bindInt64(":id", Id).open();
        if (q.eof())
            return std::nullopt;
        TMarkupText plain = ClipPlainText(FData, q);
        whole = plain.Whole;
        return std::move(plain.Text);
    };
    qint64 kind = 0;
    {
        TSqliteQuery q(FData.FDConnection, QStringLiteral("SELECT kind FROM items WHERE id=:id"));
        q.bindInt64(":id", Id).open();
        if (q.eof())
            return;
        kind = q.field("kind").asInt64();
    }
    // The editor lays each line out whole: a text of many megabytes would
    // hold the window for minutes. Said before any question is asked.
    std::optional<QString> text = plainText();
    if (text && text->size() > MaxEditChars) {
        QMessageBox::information(
            FMain.HostWindow(), QString::fromLatin1(ApplicationTitle),
            FillFormat(TranslateText(QStringLiteral("This clip is too long to be edited here (%d characters; at most %d).")),
                       {QString::number(text->size()), QString::number(MaxEditChars)}));
        return;
    }
    // Applying would keep the beginning alone.
    if (text && !whole) {
        QMessageBox::information(
            FMain.HostWindow(), QString::fromLatin1(ApplicationTitle),
            TranslateText(QStringLiteral("Only the beginning of this clip can be read as text: it cannot be edited here.")));
        return;
    }
    if (kind != ckText) {
        const QString question = TranslateText(QStringLiteral("Warning! This clip will be converted to plain text."))
            + QLatin1Char('\n') + TranslateText(QStringLiteral("Formatting, colors, images, tables, and links will be lost."))
            + QLatin1Char('\n') + TranslateText(QStringLiteral("Continue?"));
        // No is the default: a stray Enter or space must not throw the
        // formatting away.
        if (QMessageBox::warning(FMain.HostWindow(), QString::fromLatin1(ApplicationTitle), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        // The clip may have changed or gone while the question was open.
        text = plainText();
    }
    if (!text)
        return;
    FIsEditingClip = true;
    FEditingClipId = Id;
    FEditHadLeadingFEFF = !text->isEmpty() && text->front() == ByteOrderMark;
    if (FEditHadLeadingFEFF)
        text->remove(0, 1);

    ++FPictureRequest;
    FRtfDrawer->Abandon();
    HidePreviewViews();
    // The editor is plain text: a document of the clip has no business on
    // the disk any more.
    DeletePreviewFile();
    memoPreview->setReadOnly(false);
    memoPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoPreview->setPlainText(OneBreakPerLineEnd(*text));
    memoPreview->show();
    memoPreview->setFocus();
    UpdateEditButtons(ckText);
    SetDetails(QStringLiteral("Editing plain text"));
}

void TPreviewPane::ApplyClipEditing()
{
    if (!FIsEditingClip || FEditingClipId == 0)
        return;
    QString text = EditorText(*memoPreview);
    if (FEditHadLeadingFEFF)
        text.prepend(ByteOrderMark);
    // A failure leaves the edit as it is, so that Apply can be pressed again.
    FIsEditingClip = false;
    try {
        FMain.StoreEditedClip(FEditingClipId, text);
    } catch (...) {
        FIsEditingClip = true;
        throw;
    }
    FEditHadLeadingFEFF = false;
    FMain.SelectEditedClip(FEditingClipId);
}

void TPreviewPane::CancelClipEditing()
{
    if (!FIsEditingClip)
        return;
    FIsEditingClip = false;
    FEditHadLeadingFEFF = false;
    memoPreview->setReadOnly(true);
    ShowClipPreview(FEditingClipId);
}

void TPreviewPane::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    const auto drawnAt = [](int w) { return qBound(RtfMinWidth, w, RtfMaxWidth); };
    if (!FShownRtf.isEmpty() && drawnAt(width()) != drawnAt(FRtfWidth))
        FRtfResizeTimer->start();
}

bool TPreviewPane::eventFilter(QObject *Watched, QEvent *Event)
{
    // Shift+Enter in the editor would insert a Unicode line separator, which
    // most programs do not take for a line break.
    if (Watched == memoPreview && Event->type() == QEvent::KeyPress && !memoPreview->isReadOnly()) {
        auto *key = static_cast<QKeyEvent *>(Event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & Qt::ShiftModifier)) {
            memoPreview->insertPlainText(QStringLiteral("\n"));
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}
