#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

// Where top-level windows may lie: their whole frame, title bar included, on
// the screen's available area (the area without the desktop's panels).

// The frame a window has, or, before the window manager has framed it, the
// frame it is likely to get.
QMargins FrameMarginsOf(const QWidget* window);

// `frame` moved onto `area`; a frame larger than the area keeps its top-left
// corner (and with it the title bar) on the area.
QRect FrameInside(QRect frame, const QRect& area);

// The available area of the screen a window is on (the primary one before
// it is shown).
QRect AvailableArea(const QWidget* window);

// Once `window` is first on the screen and its real frame is known, moves
// (and, where it must, shrinks) it so that the frame lies on the available
// area; a window already there does not move, and a minimum size too large
// for the area is lowered to what fits. `fit`, where given, runs just before
// (to size the window's minimum for the real frame) and again whenever the
// window comes onto another screen or its screen's available area changes
// (a panel added, a new resolution).
void KeepFrameOnScreenWhenShown(QWidget* window, std::function<void()> fit = {});

// The frame of a window of `wanted` frame size beside the frame `main`, on
// `area`: right of it, else left of it, where it fits whole. Where neither
// side has the room, it goes where it hides none of `keepVisible` (the main
// window's controls a user must see, in global coordinates), at least
// `minimum` in size: beside it narrower, above or below it lower, or over
// the main window's other controls with its bottom above them.
QRect PlaceBeside(const QRect& main, QSize wanted, QSize minimum, const QRect& area, const QList<QRect>& keepVisible);
