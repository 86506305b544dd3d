#include "MonitorView.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

MonitorView::MonitorView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setMaximumBlockCount(kMaxLines);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Read-only, but a user selects and copies with the keyboard too.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { scrolled(); });
    // The view moves its scroll bar with the bar's signals blocked when the
    // cursor moves (Ctrl+End, Page Down): its update request says so.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int dy) {
        if (dy != 0)
            scrolled();
    });
    // A resize or a new line count moves the end: a view that follows stays at it.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (!m_inserting && m_autoscroll && m_atEnd)
            follow();
    });
}

void MonitorView::appendText(const QString& text, bool bold)
{
    if (text.isEmpty())
        return;
    m_inserting = true;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    QTextCharFormat format;
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    // One insert for the whole batch: the document splits it into lines at
    // once, and lays out only what is shown.
    end.insertText(text, format);
    end.endEditBlock();
    m_lastEnded = text.endsWith(QLatin1Char('\n'));
    if (document()->characterCount() > kMaxChars)
        trim();
    if (m_autoscroll && m_atEnd)
        follow();
    m_inserting = false;
    const QScrollBar* bar = verticalScrollBar();
    setState(m_autoscroll, bar->value() >= bar->maximum());
}

void MonitorView::endLine()
{
    if (!m_lastEnded)
        appendText(QStringLiteral("\n"));
}

void MonitorView::clearText()
{
    m_inserting = true;
    clear();
    m_inserting = false;
    m_lastEnded = true;
    setState(m_autoscroll, true);
}

void MonitorView::setAutoscroll(bool on)
{
    setState(on, on || m_atEnd);
    if (on)
        follow();
}

void MonitorView::scrolled()
{
    if (m_inserting)
        return;
    // Only the user moves the view while nothing is inserted: up holds it,
    // back at the end it follows again.
    const QScrollBar* bar = verticalScrollBar();
    setState(m_autoscroll, bar->value() >= bar->maximum());
}

void MonitorView::setState(bool autoscroll, bool atEnd)
{
    const bool held = autoscroll && !atEnd;
    const bool changed = held != holding();
    m_autoscroll = autoscroll;
    m_atEnd = atEnd;
    if (changed)
        emit holdingChanged(held);
}

void MonitorView::follow()
{
    const bool was = m_inserting;
    m_inserting = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_inserting = was;
}

void MonitorView::trim()
{
    // Well below the bound, so that the next batches do not trim again.
    const int excess = document()->characterCount() - kMaxChars + kMaxChars / 10;
    int removed = 0;
    QTextBlock block = document()->firstBlock();
    while (block.isValid() && removed < excess && block.next().isValid()) {
        removed += block.length();
        block = block.next();
    }
    if (removed == 0)
        return;
    QTextCursor top(document());
    top.movePosition(QTextCursor::Start);
    top.setPosition(block.position(), QTextCursor::KeepAnchor);
    top.removeSelectedText();
}
