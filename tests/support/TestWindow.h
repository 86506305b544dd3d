#pragma once

#include "Dialogs.h"
#include "MainWindow.h"

#include <QString>
#include <QStringList>

#include <memory>

// Answers the open dialog with OpenAnswer, every question with no, and keeps
// the error boxes' texts; nothing waits for a human.
class OpenAnswers : public Dialogs {
public:
    QString OpenAnswer;
    QStringList Errors;
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return OpenAnswer; }
    void information(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    void error(QWidget*, const QString& text) override { Errors << text; }
};

// The main window as the GUI suites open it: its settings below `config`,
// its program folder `programFolder`, `port` for the run (empty: the stored
// one), `dialogs` answering for the user, and the Arduino IDE's files looked
// for below `files`, where there are none.
std::unique_ptr<MainWindow> OpenTestWindow(const QString& config, const QString& programFolder, const QString& files,
                                           const QString& port, Dialogs* dialogs);
