#include "SendLine.h"

#include <QKeyEvent>

#include <algorithm>

SendLine::SendLine(QWidget* parent) : QLineEdit(parent)
{
    setClearButtonEnabled(true);
}

void SendLine::setHistory(const QStringList& history)
{
    m_history = history.mid(std::max<qsizetype>(0, history.size() - kMaxHistory));
    m_at = m_history.size();
    m_typed.clear();
}

void SendLine::submit()
{
    const QString line = text();
    // An entry sent again moves to the newest place instead of filling the
    // history with copies.
    if (!line.isEmpty()) {
        m_history.removeAll(line);
        m_history << line;
        if (m_history.size() > kMaxHistory)
            m_history.removeFirst();
    }
    m_at = m_history.size();
    m_typed.clear();
    clear();
    emit submitted(line);
}

void SendLine::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        submit();
        return;
    case Qt::Key_Up:
        step(-1);
        return;
    case Qt::Key_Down:
        step(1);
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void SendLine::step(int by)
{
    const qsizetype to = m_at + by;
    if (to < 0 || to > m_history.size())
        return;
    if (m_at == m_history.size())
        m_typed = text();
    m_at = to;
    setText(m_at == m_history.size() ? m_typed : m_history[m_at]);
}
