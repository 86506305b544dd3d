#include "ToolTips.h"

#include "Colours.h"

#include <QApplication>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QToolTip>
#include <QWidget>

namespace {

// The platform's style with our tool-tip delay.
class ToolTipStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        // Only the wake-up delay is replaced; other hints keep the wrapped style's answer.
        if (hint == SH_ToolTip_WakeUpDelay)
            return kToolTipDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks): the application owns the style set here
void ApplyToolTipSettings()
{
    QPalette palette = QToolTip::palette();
    // The program's blue with a text that reads on it, whatever the desktop's
    // tool tips are like.
    const QColor blue(0x2B, 0x95, 0xFF);
    palette.setColor(QPalette::ToolTipBase, blue);
    palette.setColor(QPalette::ToolTipText, Colours::Readable(palette.color(QPalette::ToolTipText), blue));
    QToolTip::setPalette(palette);
    if (!dynamic_cast<ToolTipStyle*>(QApplication::style()))
        QApplication::setStyle(new ToolTipStyle); // the application owns its style
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

bool ShowToolTip(QWidget* widget, const QHelpEvent* event)
{
    // The null test must come first, as the tip is read from the widget.
    if (!widget || widget->toolTip().isEmpty())
        return false;
    QToolTip::showText(event->globalPos(), widget->toolTip(), widget, {}, kToolTipShowMs);
    return true;
}
