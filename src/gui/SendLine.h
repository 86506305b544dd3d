#pragma once

#include <QLineEdit>
#include <QStringList>

// The serial monitor's send line: Enter hands the text over and empties the
// line; Up and Down go through what was sent before (the newest first), as a
// shell's history does; Down past the newest brings back what was being
// typed.
class SendLine : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kMaxHistory = 100;

    explicit SendLine(QWidget* parent = nullptr);

    const QStringList& history() const { return m_history; }
    // The history of an earlier run, oldest first.
    void setHistory(const QStringList& history);
    // Enter with the line as it is: sent, kept in the history, emptied.
    void submit();

signals:
    void submitted(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void step(int by);

    QStringList m_history; // oldest first
    // The entry shown: m_history.size() for the line being typed.
    qsizetype m_at = 0;
    QString m_typed;
};
