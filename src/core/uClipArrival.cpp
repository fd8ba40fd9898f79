#include "uClipArrival.h"

#include "uClipboardUtils.h"
#include "uData.h"
#include "uUtils.h"

#include "translation.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>
#include <QtMath>

namespace {

qint64 ClipBytes(const TCapturedClip &c)
{
    return 2 * (c.Text.size() + c.Html.size() + c.Rtf.size() + c.FilesText.size()) + c.HtmlBytes.size()
        + c.RtfBytes.size() + c.PngBytes.size() + c.ImageRawBytes.size();
}

} // namespace

TClipArrival::TClipArrival(QObject *Parent, TdmData &Data) : QObject(Parent), FData(Data)
{
    FRetry = new QTimer(this);
    FRetry->setSingleShot(true);
    connect(FRetry, &QTimer::timeout, this, [this] { StoreWaitingClips(); });
    FData.StoreFreed = [this] { StoreWaitingClips(); };
}

TClipArrival::~TClipArrival()
{
    FData.StoreFreed = nullptr;
}

void TClipArrival::Store(const TCapturedClip &Clip)
{
    FData.AddClip(Clip.Kind, Clip.Text, Clip.Html, Clip.HtmlBytes, Clip.Rtf, Clip.RtfBytes, Clip.FilesText,
                  Clip.PngBytes, Clip.ImageRawBytes, Clip.ImageRawFormat, false);
}

void TClipArrival::HandleNewClip(const TCapturedClip &Clip)
{
    // A clip written into a file another program deleted would be lost.
    if (FData.FDConnection.isOpen())
        FData.ReopenIfFileMoved();
    // Behind the ones that wait, in its order. While the file is rewritten
    // it takes no writes, and the window does not wait for it: the copy
    // waits in memory, which alone is not the user's concern.
    if (!FWaiting.isEmpty() || !FData.FDConnection.isOpen() || FData.Converting()) {
        const QString problem = FStoreProblem.isEmpty() ? FProblem : FStoreProblem;
        Wait(Clip, problem, !problem.isEmpty() || !FData.Converting());
        StoreWaitingClips();
        return;
    }
    try {
        Store(Clip);
    } catch (const platform::Error &e) {
        Wait(Clip, e.message());
        return;
    }
    if (FRetention && FKeepLast > 0)
        FData.RemoveOldUnpinnedClipsKeepLast(FKeepLast);
    // Shown in a later turn of the event loop: storing a copy of 50 MB and
    // showing it each take a while, and the window answers in between. A
    // burst of copies is shown once.
    if (!FRefreshPosted) {
        FRefreshPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FRefreshPosted = false;
                Stored();
            },
            Qt::QueuedConnection);
    }
}

void TClipArrival::Wait(const TCapturedClip &Clip, const QString &Problem, bool ATell)
{
    const qint64 bytes = ClipBytes(Clip);
    if (FWaiting.size() >= MaxWaitingClips || FWaitingBytes + bytes > MaxWaitingBytes) {
        ++FLost;
    } else {
        FWaiting.append(Clip);
        FWaitingBytes += bytes;
    }
    if (!Problem.isEmpty())
        FProblem = Problem;
    UpdateNotice();
    FRetry->start(RetryMs);
    if (ATell && !FToldProblem) {
        FToldProblem = true;
        Tell(FillFormat(TranslateText(QStringLiteral("The clip could not be stored: %s")), {FProblem}) + QStringLiteral("\n\n")
                 + TranslateText(QStringLiteral("It is kept in memory, with the clips that follow, and stored as soon as that works again.")),
             true);
    }
}

bool TClipArrival::StoreWaitingClips()
{
    if (FWaiting.isEmpty() && FLost == 0)
        return true;
    if (!FData.FDConnection.isOpen() || FData.Converting()) {
        FRetry->start(RetryMs);
        return false;
    }
    // A lock another program holds is not waited for here, where the user
    // would wait with it: the next try comes soon.
    FData.FDConnection.setBusyTimeout(0);
    auto restore = qScopeGuard([this] { FData.FDConnection.setBusyTimeout(TdmData::BusyTimeoutMs); });
    QElapsedTimer portion;
    portion.start();
    bool stored = false;
    while (!FWaiting.isEmpty()) {
        // Each clip is a commit that waits for the disk: a long queue would
        // hold the window for seconds once the disk takes it again.
        if (stored && portion.elapsed() >= PortionMs) {
            FRetry->start(0);
            UpdateNotice();
            Stored();
            return false;
        }
        try {
            Store(FWaiting.first());
        } catch (const platform::Error &e) {
            ++FFailedTries;
            FProblem = e.message();
            UpdateNotice();
            FRetry->start(RetryMs);
            if (stored)
                Stored();
            return false;
        }
        FWaitingBytes -= ClipBytes(FWaiting.first());
        FWaiting.removeFirst();
        stored = true;
    }
    restore.dismiss();
    FData.FDConnection.setBusyTimeout(TdmData::BusyTimeoutMs);
    const int lost = FLost;
    const bool told = FToldProblem;
    FLost = 0;
    FFailedTries = 0;
    FProblem.clear();
    FToldProblem = false;
    UpdateNotice();
    if (!told && lost == 0) {
        Stored();
        return true;
    }
    QString text = TranslateText(QStringLiteral("The clips kept in memory have been stored."));
    if (lost > 0)
        text += QStringLiteral("\n\n")
            + FillFormat(TranslateText(QStringLiteral("%d clip(s) did not fit in memory and are lost.")), {QString::number(lost)});
    Tell(text, lost > 0);
    Stored();
    return true;
}

void TClipArrival::SetStoreProblem(const QString &Problem)
{
    FStoreProblem = Problem;
    UpdateNotice();
    if (Problem.isEmpty())
        StoreWaitingClips();
}

void TClipArrival::CopyTooLarge(const QString &Form, qint64 Size)
{
    // Once: a program that copies huge contents again and again does not
    // get a box each time (each one is said on standard error).
    if (FToldTooLarge)
        return;
    FToldTooLarge = true;
    const auto megabytes = [](qint64 bytes) { return QString::number(qCeil(double(bytes) / (1024 * 1024))); };
    const QString text = TranslateText(QStringLiteral(
        "A copy was not recorded: its %s part has %s MB, more than the %s MB a clip may hold (maxformatmib in the [capture] section of settings.ini)."));
    Tell(FillFormat(text, {Form, megabytes(Size), megabytes(MaxClipFormatBytes(FSettingsFile))}), true);
}

void TClipArrival::SetRetention(bool Enabled, int KeepLast)
{
    FRetention = Enabled;
    FKeepLast = KeepLast;
}

void TClipArrival::Stored()
{
    if (OnStored)
        OnStored();
}

void TClipArrival::UpdateNotice()
{
    const QString problem = FStoreProblem.isEmpty() ? FProblem : FStoreProblem;
    QString text;
    if (!FStoreProblem.isEmpty() || (!FWaiting.isEmpty() && (!problem.isEmpty() || !FData.Converting()))) {
        text = FillFormat(TranslateText(QStringLiteral("Clips are not being stored: %s")), {problem});
        if (!FWaiting.isEmpty())
            text += QLatin1Char(' ')
                + FillFormat(TranslateText(QStringLiteral("%d clip(s) wait in memory to be stored.")),
                             {QString::number(FWaiting.size())});
    }
    if (text == FNoticeText)
        return;
    FNoticeText = text;
    if (OnNoticeChanged)
        OnNoticeChanged();
}

void TClipArrival::Tell(const QString &Text, bool Problem)
{
    if (OnTell)
        OnTell(Text, Problem);
}
