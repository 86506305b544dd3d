#include "Colours.h"

#include "jobs/MessageLog.h"

#include <algorithm>
#include <cmath>

namespace Colours {

namespace {

double Linear(float channel)
{
    return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// As the screen gets it: 8 bits a channel.
QColor Painted(const QColor& colour)
{
    return QColor::fromRgba(colour.rgba());
}

}  // namespace

double RelativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Readable(const QColor& ink, const QColor& background, double ratio)
{
    const QColor start = Painted(ink);
    if (ContrastRatio(start, background) >= ratio)
        return start;
    // Black or white, whichever stands out more, always reaches 4.58: the
    // lightness is searched between the ink's own and that end, where
    // luminance grows with lightness for any hue.
    const bool darken = ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background);
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 1;
    start.getHslF(&hue, &saturation, &lightness, &alpha);
    float reaches = darken ? 0.0f : 1.0f;
    float falls = lightness;
    for (int step = 0; step < 24; ++step) {
        const float middle = (reaches + falls) / 2;
        if (ContrastRatio(Painted(QColor::fromHslF(hue, saturation, middle, alpha)), background) >= ratio)
            reaches = middle;
        else
            falls = middle;
    }
    return Painted(QColor::fromHslF(hue, saturation, reaches, alpha));
}

QColor ReadableOnBoth(const QColor& ink, const QColor& first, const QColor& second, double ratio)
{
    QColor both = Readable(Readable(ink, first, ratio), second, ratio);
    // The second step moved it in the same direction, away from the first
    // background too, unless the two lie on either side.
    if (ContrastRatio(both, first) < ratio)
        both = Readable(both, first, ratio);
    return both;
}

QColor Mix(const QColor& base, const QColor& other, double share)
{
    const QColor a = base.toRgb();
    const QColor b = other.toRgb();
    auto mixed = [share](float x, float y) { return static_cast<float>(x * (1 - share) + y * share); };
    return Painted(QColor::fromRgbF(mixed(a.redF(), b.redF()), mixed(a.greenF(), b.greenF()),
                                    mixed(a.blueF(), b.blueF())));
}

QColor HeadingBand(const QPalette& palette)
{
    // A background: the same whether the heading is enabled or not.
    return Mix(palette.color(QPalette::Active, QPalette::Window), palette.color(QPalette::Active, QPalette::Highlight), 0.2);
}

QColor LinkInk(const QPalette& palette)
{
    return Readable(palette.color(QPalette::Link), palette.color(QPalette::Window));
}

QColor LogInk(QRgb colour, const QPalette& palette)
{
    const QColor ink = (colour & RGB_MASK) == LogColor::Black ? palette.color(QPalette::Active, QPalette::Text) : QColor::fromRgb(colour);
    // A job locks the window, and the log with it, while its lines come in.
    return ReadableOnBoth(ink, palette.color(QPalette::Active, QPalette::Base),
                          palette.color(QPalette::Disabled, QPalette::Base));
}

}  // namespace Colours
