#pragma once

class QHelpEvent;
class QWidget;

// The application's tool tips: on a light-blue ground, shown after the mouse
// has rested 1000 ms, and gone after 3000 ms.
inline constexpr int kToolTipDelayMs = 1000;
inline constexpr int kToolTipShowMs = 3000;

// Sets the colours and the delay for the whole application; once is enough,
// more calls change nothing.
void ApplyToolTipSettings();

// Shows `widget`'s tool tip for its time; false when it has none.
bool ShowToolTip(QWidget* widget, const QHelpEvent* event);
