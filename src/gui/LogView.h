#pragma once

#include "jobs/MessageLog.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <vector>

// A read-only rich-text log that takes the writers' entries. Entries are
// queued and inserted in batches (one edit block each): inserting entry by
// entry costs far more than the wire time of a page. A batch goes in when
// the oldest queued entry is 40 ms old (checked at each entry and by a timer),
// or at flush(); the view then follows the end. Each line is shown in a
// shade of its colour that reads on the log's background (Colours::LogInk),
// again whenever the palette changes; the entries keep the core's colours.
class LogView : public QPlainTextEdit, public LogSink {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    void append(const LogEntry& entry) override;
    void clear() override;
    void flush();
    // Shows line `line` (a paragraph) with as much as fits above it, and
    // keeps it in view while more is written, instead of following the end,
    // until the log is cleared: a job's result stays readable.
    void holdInView(int line);

    // The log's plain text, queued entries included.
    QString plainLog();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Every shown entry's colour in the shades of the present palette.
    void recolour();

    std::vector<LogEntry> m_pending;
    QElapsedTimer m_oldest;
    QTimer m_timer;
    QTextCharFormat m_base;
    int m_held = -1;
};
