#pragma once

// Where a window goes when it comes back: on a screen that is there now,
// whole, whatever the screens and the scaling were when its place was kept.
// Places and sizes are in device-independent pixels, as Qt gives them; at a
// scale of 1 they are the screen's pixels, which is what earlier versions
// kept.

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The frame (a window with its title bar and borders) moved, and first made
// smaller where it is wider or taller than the area, so that it lies within
// one of the areas: the one it overlaps most, else the one nearest to it (the
// first of equally near ones). Unchanged when there is no area.
QRect FitOnScreens(const QRect &Frame, const QList<QRect> &Areas);

// The room a window manager's decoration takes around the window: what the
// window has now when it is framed already, else an allowance for a title
// bar above it and a border at its sides.
QMargins ExpectedFrameMargins(const QWidget &Window);

// Puts a top-level widget at FramePos (its frame's top-left) with the inner
// size Size, fitted onto the screens' available areas.
void PlaceWindow(QWidget &Window, const QPoint &FramePos, const QSize &Size);
