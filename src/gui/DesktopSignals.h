#pragma once

#include <QString>

#include <memory>

// What the desktop shows of the window outside it: a job's progress on the
// window's task-bar entry, a call for attention there, and a notification.
// Each desktop has its own way; one without any gets a form that does
// nothing.
class DesktopSignals {
public:
    virtual ~DesktopSignals() = default;
    // `fraction` 0 to 1 of the job; `visible` false hides it once the job
    // is over.
    virtual void progress(double fraction, bool visible) = 0;
    // Marks the task-bar entry as wanting the user (true) or not any more.
    virtual void attention(bool urgent) = 0;
    // A notification where the desktop has a notification service.
    virtual void notify(const QString& title, const QString& body) = 0;
};

// The desktop's signals for the application named `desktopFileName` (its
// .desktop file without the suffix): over the session bus where there is
// one, through the launcher entry that task managers and docks read
// (KDE Plasma, Unity, Dash to Dock, Plank) and the freedesktop.org
// notification service; doing nothing without a session bus.
std::unique_ptr<DesktopSignals> MakeDesktopSignals(const QString& desktopFileName);
