#pragma once

#include <QString>

class QWidget;

// The program's modal dialogs in one place, so that tests can answer them.
// Filters are given as "Text (*.ext)|*.ext|All Files (*.*)|*.*".
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // One open dialog for every load button: the file name and the position
    // of the filter entry last chosen carry over to the next use.
    virtual QString getOpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
    virtual QString getSaveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                                    const QString& defaultSuffix);
    // One OK button.
    virtual void information(QWidget* parent, const QString& caption, const QString& text);
    // Yes and No; true for Yes.
    virtual bool question(QWidget* parent, const QString& caption, const QString& text);
    // The top-level error report.
    virtual void error(QWidget* parent, const QString& text);
    // One line of text, `text` to begin with; empty when cancelled.
    virtual QString getText(QWidget* parent, const QString& caption, const QString& label, const QString& text);

private:
    int m_openFilterIndex = 0;
    QString m_openFileName;
};

// "A (*.a)|*.a|All Files (*.*)|*.*" in the form QFileDialog takes.
QString QtFileFilter(const QString& filter);
