#include "Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>

QString QtFileFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts[i];
#ifndef Q_OS_WIN
        // "*.*" would hide files without an extension outside Windows.
        text.replace(QLatin1String("(*.*)"), QLatin1String("(*)"));
#endif
        out << text;
    }
    return out.join(QLatin1String(";;"));
}

QString Dialogs::getOpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    QFileDialog dialog(parent, title, folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = QtFileFilter(filter).split(QLatin1String(";;"));
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.value(std::min<qsizetype>(m_openFilterIndex, filters.size() - 1)));
    if (!m_openFileName.isEmpty())
        dialog.selectFile(m_openFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    m_openFilterIndex = static_cast<int>(std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter())));
    const QString chosen = dialog.selectedFiles().first();
    m_openFileName = QFileInfo(chosen).fileName();
    return chosen;
}

QString Dialogs::getSaveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                                 const QString& defaultSuffix)
{
    QFileDialog dialog(parent, title, folder, QtFileFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The replace question comes from the caller, as its own message box.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QString suffix = defaultSuffix;
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void Dialogs::information(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox::information(parent, caption, text, QMessageBox::Ok);
}

QString Dialogs::getText(QWidget* parent, const QString& caption, const QString& label, const QString& text)
{
    bool ok = false;
    const QString typed = QInputDialog::getText(parent, caption, label, QLineEdit::Normal, text, &ok);
    return ok ? typed : QString();
}

bool Dialogs::question(QWidget* parent, const QString& caption, const QString& text)
{
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void Dialogs::error(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QStringLiteral("Kavrito"), text, QMessageBox::Ok);
}
