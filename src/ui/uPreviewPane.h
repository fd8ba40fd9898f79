#pragma once

// The preview pane below the clip list: the selected clip as text, as a
// picture, or as a document in the web view, with a details line (kind,
// size, creation time) and the buttons of plain-text editing. Editing turns
// a text, HTML or RTF clip into a plain-text clip of the edited text.
//
// Only HTML clips start the web engine. Documents reach it only through a
// private preview file; it is deleted as soon as the pane shows something
// else and when the program ends, because it holds clipboard content
// outside the database. Where the engine cannot be used (it cannot start
// here, or its start failed), HTML clips are shown as text, and the reason
// is said once. A document too large for the engine, and one whose drawing
// the engine stopped, is shown as its text after a note that says so. RTF
// clips never need the engine: their picture, drawn by our own reader, is
// shown as it is.

#include "platform/web_view.h"

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TPictureView;
class TRtfPictureDrawer;
class TdmData;

// A picture centred in the widget and scaled to fit it, its aspect ratio
// kept.
class TImageView : public QWidget {
public:
    explicit TImageView(QWidget *Parent);
    void SetImage(const QImage &Image);
    void Clear() { SetImage(QImage()); }
    const QImage &Image() const { return FImage; }

protected:
    void paintEvent(QPaintEvent *Event) override;

private:
    QImage FImage;
};

// What the pane asks of the window it sits in.
class TPreviewHost {
public:
    virtual ~TPreviewHost() = default;
    virtual QWidget *HostWindow() = 0;
    virtual qint64 SelectedClipId() const = 0;
    // Whether the list is being rebuilt (an edit in progress survives it).
    virtual bool RefreshingList() const = 0;
    virtual void UpdateCommandButtons() = 0;
    // The commands on the shown clip (pin, delete), with a clip shown or none.
    virtual void EnableShownClipCommands(bool Enabled) = 0;
    // Gives the pane its height when it appears.
    virtual void PlacePreviewPane() = 0;
    // Stores the edited text as the clip; raises platform::Error when it cannot.
    virtual void StoreEditedClip(qint64 Id, const QString &Text) = 0;
    // The edited clip stored: selected and focused in the list when listed.
    virtual void SelectEditedClip(qint64 Id) = 0;
};

class TPreviewPane : public QWidget {
public:
    TPreviewPane(TPreviewHost &Main, TdmData &Data, platform::WebViewFactory &WebViews, QWidget *Parent);
    ~TPreviewPane() override;

    // --- Showing a clip ---
    void ShowClipPreview(qint64 Id);
    void HidePreviewViews();
    // Wrap: long lines are broken at the view's width (the text of an HTML
    // clip); otherwise they scroll, as a text clip's lines do.
    void ShowPreviewText(const QString &Text, bool Wrap = false);
    void ShowPreviewHtml(const QString &Html);
    void EnsureEdgeBrowser();
    void NavigatePendingHtml();
    void EdgeBrowserCreateWebViewCompleted(platform::WebView *Sender, int Result);
    // The engine could not draw the document: its text is shown instead.
    void EdgeBrowserPageStopped();
    void UpdateEditButtons(int Kind);

    // --- Editing ---
    void btnEdit_ApplyClick();
    void btnCancelEditingClick();
    void BeginClipEditing(qint64 Id);
    void ApplyClipEditing();
    void CancelClipEditing();

    // The clip being edited, 0 while none is.
    qint64 EditingClipId() const { return FIsEditingClip ? FEditingClipId : 0; }

    // The details line; "Editing plain text" while a clip is edited.
    QString Details() const;
    // The captions in the current language.
    void TranslateInterface();

    // The text view shows at most this much of a clip's text, so that
    // showing any clip takes a moment (see PreviewExcerpt); the editor holds
    // the whole text, and so takes clips up to MaxEditChars. A line that
    // scrolls is shown as far as that, hundreds of screens wide (64 Ki
    // characters on one line take the view some 30 ms); a wrapped line is
    // cut at PreviewWrappedLineChars, as wrapping a line without blanks (a
    // minified JSON) costs the square of its length: 0.5 s at 64 Ki.
    static constexpr qsizetype PreviewTextChars = 64 * 1024;
    static constexpr qsizetype PreviewWrappedLineChars = 4 * 1024;
    static constexpr qsizetype MaxEditChars = 1024 * 1024;
    // The largest HTML the web engine is given, blanks around it aside: a
    // table of a megabyte costs the engine 1.4 s of CPU and 300 MB, one of
    // 4 MB 1.2 GB.
    static constexpr qsizetype MaxPageChars = 1024 * 1024;

    TImageView *imgPreview = nullptr;
    QPlainTextEdit *memoPreview = nullptr;
    // An RTF clip's picture, and what draws it.
    TPictureView *rtfPreview = nullptr;
    TRtfPictureDrawer *FRtfDrawer = nullptr;
    QWidget *pnlInfo = nullptr;
    QLabel *lblInfo = nullptr;
    QPushButton *btnCancelEditing = nullptr;
    QPushButton *btnEdit_Apply = nullptr;

    std::unique_ptr<platform::WebView> FEdgeBrowser;
    QString FPendingHtml;
    QString FPendingHtmlFileName;
    // Why the web engine is not used in this run; empty while it may be.
    QString FWebEngineProblem;
    // The last document the engine could not draw: not given to it again.
    QString FStoppedHtml;

    bool FIsEditingClip = false;
    qint64 FEditingClipId = 0;
    bool FEditHadLeadingFEFF = false;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    // An RTF picture is drawn again at the pane's new width.
    void resizeEvent(QResizeEvent *Event) override;

private:
    // The details line from its English format (looked up when it is shown,
    // and again when the language changes), filled with Numbers, with the
    // creation time after it.
    void SetDetails(const QString &Format, const QStringList &Numbers = {}, const QString &CreatedAt = {});
    // Puts a clip's PNG into the image view: its size is read at once, the
    // picture decoded away from the window's thread. Answers the size.
    QSize ShowPreviewImage(qint64 Id, const QByteArray &Png);
    // Raises the error that a clip's picture cannot be shown, once: the
    // list's rebuilds show the same clip again at every new copy, and a box
    // at each would be a stack of them.
    void PictureFailed(qint64 Id, const QString &DecoderMessage);
    // Draws the RTF's picture off the interface thread and shows it, unless
    // another clip was shown or editing began meanwhile.
    void StartRtfPicture(const QByteArray &Rtf);
    void ShowRtfPicture(const QImage &Picture);
    // Whether HTML goes to the web engine: asked of the platform once, before
    // the engine could end the process.
    bool WebEngineUsable();
    // From now on HTML is shown without the engine; the reason is said in a
    // box once per run, after the window has come up.
    void GiveUpWebEngine(const QString &Reason);
    // The document's text, after the note when there is one.
    void ShowHtmlWithoutEngine(const QString &Document, const QString &Note = QString());
    void DeletePreviewFile();
    void BringStripToFront();

    TPreviewHost &FMain;
    TdmData &FData;
    platform::WebViewFactory &FWebViews;
    // Counts the pictures asked for (an image decoded, an RTF drawn); one
    // that is no longer the latest is dropped.
    quint64 FPictureRequest = 0;
    // The RTF clip shown, and the width its picture was drawn for; the
    // picture follows the pane's width once the resizing has settled.
    QByteArray FShownRtf;
    int FRtfWidth = 0;
    QTimer *FRtfResizeTimer = nullptr;
    QString FDetailsFormat;
    QStringList FDetailsNumbers;
    QString FDetailsCreatedAt;
    // The clip whose picture failed, until another clip is shown.
    qint64 FPictureFailedId = 0;
    bool FWebEngineAsked = false;
};
