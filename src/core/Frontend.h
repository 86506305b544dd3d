#pragma once

#include <QString>

#include <memory>

class BootloaderLink;
struct JobOutcome;
struct JobPlan;

// What the core needs from a window or a terminal. Each front end implements
// the ones it has and hands them to its jobs in a JobFrontend; a null pointer
// there means "none".

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setRange(int minimum, int maximum) = 0;
    virtual void setPosition(int position) = 0;
    // A job began a step ("Program Flash Memory"); the bar's range and
    // position that follow are that step's.
    virtual void setStep(const QString& step) { static_cast<void>(step); }
    // A job's steps as it will run them, with their pages and their time on
    // the wire; announced once, before it connects. A sink that shows the
    // whole job places each step's range and position in it.
    virtual void setPlan(const JobPlan& plan) { static_cast<void>(plan); }
};

// The "press reset" prompt of the connect loop. Abort is reported back
// through the session's stop token.
class ConnectPrompt {
public:
    virtual ~ConnectPrompt() = default;
    virtual void show() = 0;
    virtual void close() = 0;
    // A bootloader of another target or protocol answers on the port; `text`
    // says which. Called when that is first seen and whenever it changes.
    virtual void otherBoard(const QString& text) { static_cast<void>(text); }
};

// The top-level error report (a message box with one OK button).
class MessageBoxSink {
public:
    virtual ~MessageBoxSink() = default;
    virtual void showError(const QString& text) = 0;
};

// The window lock around a job and the hourglass cursor.
class WindowLock {
public:
    virtual ~WindowLock() = default;
    virtual void setPanelsEnabled(bool enabled) = 0;
    virtual void setBusyCursor(bool busy) = 0;
};

// Takes the line a job kept open after it started the application (a
// serial monitor). Called on the thread that ran the job, which has the link
// and uses it no more; `outcome` is the job's.
class LineTaker {
public:
    virtual ~LineTaker() = default;
    virtual void takeLine(std::unique_ptr<BootloaderLink> link, const JobOutcome& outcome) = 0;
};

// The front end's objects a job reports to while it runs; each may be null.
// A front end hands them to its JobRunner when it makes it; the runner hands
// them (relayed, for a job on its worker thread) to the job, and the job to
// its protocol object.
struct JobFrontend {
    ProgressSink* Progress = nullptr;
    ConnectPrompt* Prompt = nullptr;
    WindowLock* Lock = nullptr;
    LineTaker* Taker = nullptr;
};
