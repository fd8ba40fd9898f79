#include "uWindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

qint64 OverlapArea(const QRect &A, const QRect &B)
{
    const QRect common = A.intersected(B);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// The square of the gap between two rectangles; 0 when they touch or overlap.
qint64 GapSquared(const QRect &A, const QRect &B)
{
    const qint64 dx = std::max({qint64(0), qint64(B.x()) - (qint64(A.x()) + A.width()),
                            qint64(A.x()) - (qint64(B.x()) + B.width())});
    const qint64 dy = std::max({qint64(0), qint64(B.y()) - (qint64(A.y()) + A.height()),
                            qint64(A.y()) - (qint64(B.y()) + B.height())});
    return dx * dx + dy * dy;
}

// A start within [Begin, Begin + Room - Length], or Begin when Length fills
// the room.
int FitAlong(int Start, int Length, int Begin, int Room)
{
    if (Length >= Room)
        return Begin;
    return qBound(Begin, Start, Begin + Room - Length);
}

} // namespace

QRect FitOnScreens(const QRect &Frame, const QList<QRect> &Areas)
{
    const QRect *area = nullptr;
    qint64 bestOverlap = 0;
    for (const QRect &a : Areas) {
        const qint64 overlap = OverlapArea(Frame, a);
        if (!a.isEmpty() && overlap > bestOverlap) {
            bestOverlap = overlap;
            area = &a;
        }
    }
    if (!area) {
        qint64 bestGap = -1;
        for (const QRect &a : Areas) {
            const qint64 gap = GapSquared(Frame, a);
            if (!a.isEmpty() && (bestGap < 0 || gap < bestGap)) {
                bestGap = gap;
                area = &a;
            }
        }
    }
    if (!area)
        return Frame;
    const int width = qMin(Frame.width(), area->width());
    const int height = qMin(Frame.height(), area->height());
    return QRect(FitAlong(Frame.x(), width, area->x(), area->width()),
                 FitAlong(Frame.y(), height, area->y(), area->height()), width, height);
}

QMargins ExpectedFrameMargins(const QWidget &Window)
{
    const QRect frame = Window.frameGeometry();
    const QRect inner = Window.geometry();
    if (frame != inner)
        return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                        frame.bottom() - inner.bottom());
    // Not framed yet: the window manager's decoration is unknown until it
    // has framed the window. The title bar must stay reachable, and a border
    // must not push the window's edge off the screen; the allowance for a
    // title bar is larger than most, which leaves room for a thin border
    // below.
    const QStyle *style = Window.style();
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &Window);
    return QMargins(border, style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &Window), border, 0);
}

void PlaceWindow(QWidget &Window, const QPoint &FramePos, const QSize &Size)
{
    const QMargins margins = ExpectedFrameMargins(Window);
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    const QRect frame = FitOnScreens(QRect(FramePos, Size.grownBy(margins)), areas);
    Window.move(frame.topLeft());
    Window.resize(frame.size().shrunkBy(margins));
}
