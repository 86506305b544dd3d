#pragma once

#include <QPlainTextEdit>

// The serial monitor's output: plain text that grows at its end, one insert
// per batch of the board's output, bounded in lines and in characters (the
// oldest lines go first), so that a board that prints for hours costs no
// more than one that printed for a minute. It follows the end (autoscroll)
// until the user scrolls up, and again once they scroll back to the end.
class MonitorView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 100000;
    // About 4 MB of text (UTF-16); the lines' own bookkeeping comes on top.
    static constexpr int kMaxChars = 2000000;

    explicit MonitorView(QWidget* parent = nullptr);

    // `text` added at the end; it may end inside a line, which the next
    // text continues. `bold` for a note the user must see.
    void appendText(const QString& text, bool bold = false);
    // Ends the last line if something is on it: what comes next begins a
    // line of its own.
    void endLine();
    void clearText();

    // Autoscroll on or off; on, it follows the end from now on.
    void setAutoscroll(bool on);
    bool autoscroll() const { return m_autoscroll; }
    // Autoscroll is on but holds: the user scrolled away from the end.
    bool holding() const { return m_autoscroll && !m_atEnd; }

signals:
    void holdingChanged(bool holding);

private:
    void scrolled();
    // Sets both, and says when the view begins or ends holding.
    void setState(bool autoscroll, bool atEnd);
    void follow();
    // Removes the oldest lines until the text is well below kMaxChars.
    void trim();

    bool m_autoscroll = true;
    bool m_atEnd = true;
    bool m_inserting = false;
    bool m_lastEnded = true;
};
