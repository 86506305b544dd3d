#pragma once

#include "Frontend.h"

#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;
struct Session;

// TFormDialog1: "press reset" while the connect loop keeps asking. Shown
// without waiting; Abort requests the session's stop.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    ConnectDialog(Session& session, QWidget* mainWindow);

    // Centred over the main window, with the texts of the running prompt.
    void showPrompt();
    void closePrompt();
    // Another board answers on the port: the prompt says which.
    void showOtherBoard(const QString& text);
    QString promptText() const;
    ConnectPrompt* Prompt() { return &m_prompt; }

    QPushButton* AbortButton() const { return m_abort; }
    int AnimationFrame() const { return m_frame; }

    // Escape and the window manager's close (which QDialog turns into a
    // reject) act as Abort: a prompt that vanished without one would leave
    // the connect loop running for good.
    void reject() override;

private:
    void abort();

    struct PromptAdapter : ConnectPrompt {
        ConnectDialog* Dialog;
        explicit PromptAdapter(ConnectDialog* d) : Dialog(d) {}
        void show() override { Dialog->showPrompt(); }
        void close() override { Dialog->closePrompt(); }
        void otherBoard(const QString& text) override { Dialog->showOtherBoard(text); }
    };

    void tick();

    PromptAdapter m_prompt{this};

    Session& m_session;
    QWidget* m_mainWindow;
    QLabel* m_picture;
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_abort;
    QTimer m_timer;
    int m_frame = 0;
    QString m_otherBoard; // which board answers instead; empty: none
};
