// The serial monitor's settings in the settings file: its own section, and
// the send line's history in one more.
#include "MonitorWindow.h"

#include "MonitorView.h"
#include "SendLine.h"
#include "Widgets.h"

#include "app/Settings.h"

#include <QCheckBox>
#include <QComboBox>

namespace {

const QString kSection = QStringLiteral("SerialMonitor");
const QString kHistory = QStringLiteral("SerialMonitorHistory");
// The newest entries of the history that are kept.
constexpr int kKeptHistory = 20;

}  // namespace

void MonitorWindow::loadSettings()
{
    const SettingsFile& ini = m_ini;
    const int baud = ini.readInt(kSection, QStringLiteral("Baud"), MonitorSettings{}.Baud);
    m_settings.Baud = baud > 0 ? baud : MonitorSettings{}.Baud;
    m_baud->setCurrentText(QString::number(m_settings.Baud));
    const auto ending = ParseLineEnding(ini.readString(kSection, QStringLiteral("LineEnding"), QStringLiteral("lf")));
    m_settings.Ending = ending.value_or(LineEnding::Lf);
    m_ending->setCurrentIndex(std::max(0, m_ending->findData(static_cast<int>(m_settings.Ending))));
    m_echo->setChecked(ini.readBool(kSection, QStringLiteral("Echo"), false));
    m_hex->setChecked(ini.readBool(kSection, QStringLiteral("Hex"), false));
    m_timestamps->setChecked(ini.readBool(kSection, QStringLiteral("Timestamps"), false));
    m_autoscroll->setChecked(ini.readBool(kSection, QStringLiteral("Autoscroll"), true));
    m_view->setAutoscroll(m_autoscroll->isChecked());
    m_afterProgramming->setChecked(ini.readBool(kSection, QStringLiteral("MonitorAfterProgramming"), false));
    setLogFile(ini.readString(kSection, QStringLiteral("LogFile"), QString()));
    const int width = ini.readInt(kSection, QStringLiteral("WindowWidth"), -1);
    const int height = ini.readInt(kSection, QStringLiteral("WindowHeight"), -1);
    if (width > 0 && height > 0)
        m_stored = QRect(ini.readInt(kSection, QStringLiteral("WindowLeft"), 0),
                         ini.readInt(kSection, QStringLiteral("WindowTop"), 0), width, height);
    QStringList history;
    for (int n = 0; n < kKeptHistory; ++n) {
        const QString line = ini.readString(kHistory, QStringLiteral("Sent_") + QString::number(n), QString());
        if (line.isEmpty())
            break;
        history << line;
    }
    m_sendLine->setHistory(history);
    applySettings();
}

void MonitorWindow::saveSettings()
{
    SettingsFile& ini = m_ini;
    const SettingsFile::ReportBatch oneReport(ini);
    ini.WriteIniValue(kSection, QStringLiteral("Baud"), m_settings.Baud);
    ini.WriteIniValue(kSection, QStringLiteral("LineEnding"), LineEndingName(m_settings.Ending));
    ini.WriteIniValue(kSection, QStringLiteral("Echo"), m_settings.Echo);
    ini.WriteIniValue(kSection, QStringLiteral("Hex"), m_settings.Hex);
    ini.WriteIniValue(kSection, QStringLiteral("Timestamps"), m_settings.Timestamps);
    ini.WriteIniValue(kSection, QStringLiteral("Autoscroll"), m_autoscroll->isChecked());
    ini.WriteIniValue(kSection, QStringLiteral("MonitorAfterProgramming"), m_afterProgramming->isChecked());
    ini.WriteIniValue(kSection, QStringLiteral("LogFile"), m_settings.LogFile);
    // The place once it had one; a window never opened keeps what was stored.
    if (m_placed) {
        ini.WriteIniValue(kSection, QStringLiteral("WindowLeft"), x());
        ini.WriteIniValue(kSection, QStringLiteral("WindowTop"), y());
        ini.WriteIniValue(kSection, QStringLiteral("WindowWidth"), width());
        ini.WriteIniValue(kSection, QStringLiteral("WindowHeight"), height());
    }
    ini.EraseIniSection(kHistory);
    const QStringList& history = m_sendLine->history();
    const QStringList kept = history.mid(std::max<qsizetype>(0, history.size() - kKeptHistory));
    for (qsizetype n = 0; n < kept.size(); ++n)
        ini.WriteIniValue(kHistory, QStringLiteral("Sent_") + QString::number(n), kept[n]);
}
