#include "LogView.h"

#include "Colours.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {
constexpr int kMaxDelayMs = 40;
constexpr size_t kHiddenBatch = 4096;
// Where a shown entry keeps the core's colour, for a later palette.
constexpr int kEntryColour = QTextFormat::UserProperty + 1;
}

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Read from the keyboard too: the arrows and page keys move through it
    // and select; Tab goes on to the next control.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    m_base = currentCharFormat();
    m_timer.setSingleShot(true);
    m_timer.setInterval(kMaxDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &LogView::flush);
}

void LogView::append(const LogEntry& entry)
{
    if (m_pending.empty())
        m_oldest.start();
    m_pending.push_back(entry);
    // Nobody sees a hidden log: it takes its entries in large batches and
    // catches up when shown.
    if (!isVisible()) {
        if (m_pending.size() >= kHiddenBatch)
            flush();
        return;
    }
    if (m_oldest.elapsed() >= kMaxDelayMs)
        flush();
    else if (!m_timer.isActive())
        m_timer.start();
}

void LogView::showEvent(QShowEvent* event)
{
    flush();
    QPlainTextEdit::showEvent(event);
}

void LogView::clear()
{
    m_held = -1;
    m_pending.clear();
    m_timer.stop();
    QPlainTextEdit::clear();
    setCurrentCharFormat(m_base);
}

void LogView::flush()
{
    m_timer.stop();
    if (m_pending.empty())
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QString text;
    for (const LogEntry& e : m_pending) {
        // Each entry starts from the log's plain format and adds its own
        // styles, colour and size.
        QTextCharFormat f = m_base;
        if (e.Styles & fsBold)
            f.setFontWeight(QFont::Bold);
        if (e.Styles & fsItalic)
            f.setFontItalic(true);
        if (e.Styles & fsUnderline)
            f.setFontUnderline(true);
        if (e.Styles & fsStrikeOut)
            f.setFontStrikeOut(true);
        f.setForeground(Colours::LogInk(e.Colour, palette()));
        f.setProperty(kEntryColour, static_cast<uint>(e.Colour));
        if (e.Size > 0)
            f.setFontPointSize(e.Size);
        text = e.Text;
        if (e.LineBreak)
            text += QChar::ParagraphSeparator;
        cursor.insertText(text, f);
    }
    cursor.endEditBlock();
    m_pending.clear();
    if (m_held >= 0) {
        holdInView(m_held);
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogView::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        recolour();
}

void LogView::recolour()
{
    struct Run {
        int Start;
        int Length;
        QRgb Colour;
    };
    // Collected first: a changed format may join fragments under the walk.
    std::vector<Run> runs;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QVariant colour = fragment.charFormat().property(kEntryColour);
            if (fragment.isValid() && colour.isValid())
                runs.push_back({fragment.position(), fragment.length(), colour.toUInt()});
        }
    }
    if (runs.empty())
        return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (const Run& run : runs) {
        cursor.setPosition(run.Start);
        cursor.setPosition(run.Start + run.Length, QTextCursor::KeepAnchor);
        QTextCharFormat ink;
        ink.setForeground(Colours::LogInk(run.Colour, palette()));
        cursor.mergeCharFormat(ink);
    }
    cursor.endEditBlock();
}

void LogView::holdInView(int line)
{
    flush();
    const QTextBlock block = document()->findBlockByNumber(line);
    if (!block.isValid())
        return;
    m_held = line;
    // From the top, the cursor brought into view lands on the view's last
    // line when it lies below the view.
    verticalScrollBar()->setValue(0);
    QTextCursor at(block);
    at.movePosition(QTextCursor::EndOfBlock);
    setTextCursor(at);
    ensureCursorVisible();
}

QString LogView::plainLog()
{
    flush();
    return toPlainText();
}
