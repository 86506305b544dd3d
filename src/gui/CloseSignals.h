#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGHUP and SIGINT (a logout, `kill`, Ctrl+C in the starting
// terminal) become a close request on the event loop, so that the window
// saves its settings as when the user closes it. One per program.
class CloseSignals : public QObject {
    Q_OBJECT
public:
    explicit CloseSignals(QObject* parent = nullptr);
    ~CloseSignals() override;
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

signals:
    // `signal`: the last signal that came (SIGTERM, SIGHUP, SIGINT).
    void closeRequested(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
};
