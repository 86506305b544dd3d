#pragma once

#include <QColor>
#include <QPalette>

// The colours the program paints itself. Every one is taken from the
// system's palette, so that the window reads on a dark desktop as well as on
// a light one, and every text colour reaches kMinContrast against what it is
// painted on (the contrast ratio of the Web Content Accessibility
// Guidelines, from relative luminance).
namespace Colours {

inline constexpr double kMinContrast = 4.5;

// 0 for black to 1 for white.
double RelativeLuminance(const QColor& colour);
// 1 (no contrast) to 21 (black on white); the order does not matter.
double ContrastRatio(const QColor& a, const QColor& b);

// `ink` in its own hue and saturation, made darker on a light background or
// lighter on a dark one just as far as it takes to reach `ratio`; an ink
// that reaches it already is given back as it is. The result is a whole
// 8-bit colour, as it is painted.
QColor Readable(const QColor& ink, const QColor& background, double ratio = kMinContrast);
// The same against two backgrounds on the same side, for a text that lies
// over both (a caption over a bar and the bar's empty part).
QColor ReadableOnBoth(const QColor& ink, const QColor& first, const QColor& second,
                      double ratio = kMinContrast);
// `base` with `share` (0 to 1) of `other` mixed in.
QColor Mix(const QColor& base, const QColor& other, double share);

// The band behind a heading: the background with a touch of the highlight.
QColor HeadingBand(const QPalette& palette);
// Text links, and a menu entry under the mouse, on the palette's Window.
QColor LinkInk(const QPalette& palette);
// A log line's colour (a LogColor value) as the log shows it on `palette`'s
// Base, in the enabled and the disabled state alike: the core's black is the
// palette's text colour, every other colour a shade of its own hue.
QColor LogInk(QRgb colour, const QPalette& palette);

}  // namespace Colours
