#include "jobs/ProgManager.h"

#include "Session.h"
#include "bootloader/Delays.h"
#include "bootloader/OstrelBootloader.h"

#include <optional>

namespace {

constexpr int kHeadingSize = 7;
constexpr int kSettleBeforeConnect = 100;

const QString kNotSuccessful = QStringLiteral("ERROR: Not successful!");

// What the flash and EEPROM jobs do differently, apart from their texts.
struct MemoryJobs {
    QString Name;    // "Flash" or "Eeprom", as the texts spell it
    QString Heading; // upper-case memory name of the headings
    THexContainer Session::*Buffer;
    bool JobOptions::*EraseOption;
    bool JobOptions::*VerifyOption;
    bool (tOstrelBootloader::*Erase)(const TMicroModul&);
    bool (tOstrelBootloader::*Program)(const TMicroModul&, const THexContainer&);
    bool (tOstrelBootloader::*Verify)(const TMicroModul&, const THexContainer&);
    // Flash names the start before asking for it; EEPROM only once it worked.
    bool AnnounceStartFirst;
    // The EEPROM verify job writes "ERROR" on the line of its verify step.
    bool VerifyJobWritesError;
    // Erasing the EEPROM ends with an application start; erasing the flash does not.
    bool EraseStartsApplication;
};

const MemoryJobs kFlash{QStringLiteral("Flash"),
                        QStringLiteral("FLASH"),
                        &Session::FlashBuffer,
                        &JobOptions::EraseEntireFlash,
                        &JobOptions::FlashVerify,
                        &tOstrelBootloader::EraseFlash,
                        &tOstrelBootloader::ProgramFlash,
                        &tOstrelBootloader::VerifyFlash,
                        true,
                        false,
                        false};

const MemoryJobs kEeprom{QStringLiteral("Eeprom"),
                         QStringLiteral("EEPROM"),
                         &Session::EepromBuffer,
                         &JobOptions::EraseEntireEeprom,
                         &JobOptions::EepromVerify,
                         &tOstrelBootloader::EraseEeprom,
                         &tOstrelBootloader::ProgramEeprom,
                         &tOstrelBootloader::VerifyEeprom,
                         false,
                         true,
                         true};

enum class JobKind { Program, Verify, Erase };

struct JobTexts {
    const char* HeadingVerb; // "PROGRAM", "VERIFY", "ERASE"
    bool NeedsImage;
    bool ErrorWhenImageUnusable;
    bool ErrorWhenPortFails;
};

JobTexts TextsOf(JobKind kind)
{
    switch (kind) {
    case JobKind::Program:
        return {"PROGRAM", true, false, true};
    case JobKind::Verify:
        return {"VERIFY", true, true, true};
    case JobKind::Erase:
        break;
    }
    return {"ERASE", false, false, false};
}

// The window lock and the busy cursor, released on every way out of a job.
class JobLock {
public:
    explicit JobLock(Session& s) : S(s) { SetPanelsEnabled(S, false); }
    ~JobLock()
    {
        if (S.Lock)
            S.Lock->setBusyCursor(false);
        SetPanelsEnabled(S, true);
    }
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;
    void busy()
    {
        if (S.Lock)
            S.Lock->setBusyCursor(true);
    }

private:
    Session& S;
};

// Closes the port when a job leaves early through an exception.
class PortGuard {
public:
    explicit PortGuard(tOstrelBootloader& b) : B(b) {}
    ~PortGuard()
    {
        if (Armed)
            B.ClosePort();
    }
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;
    void close()
    {
        Armed = false;
        B.ClosePort();
    }

private:
    tOstrelBootloader& B;
    bool Armed = true;
};

void Line(Session& s, QRgb colour, const QString& text)
{
    s.Log.LogLine(fsNone, colour, text);
}

void Step(Session& s, const QString& text)
{
    s.Log.LogText(fsNone, LogColor::Black, text, false);
}

void ProgramSteps(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    const QString& name = m.Name;
    bool ok = true;
    if (s.Options.*m.EraseOption) {
        Step(s, QStringLiteral("Erase %1 Memory ... ").arg(name));
        ok = (b.*m.Erase)(s.CurrentModul);
        if (ok)
            Line(s, LogColor::Green, QStringLiteral("OK"));
        else
            Line(s, LogColor::Red, QStringLiteral("Erase %1 Memory failed!").arg(name));
    }
    if (ok) {
        Step(s, QStringLiteral("Program %1 Memory ... ").arg(name));
        ok = (b.*m.Program)(s.CurrentModul, s.*m.Buffer);
    }
    if (!ok) {
        Line(s, LogColor::Red, kNotSuccessful);
        return;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));

    bool verified = true;
    if (s.Options.*m.VerifyOption) {
        Step(s, QStringLiteral("Verify %1 Memory ... ").arg(name));
        verified = (b.*m.Verify)(s.CurrentModul, s.*m.Buffer);
        if (verified) {
            Line(s, LogColor::Green, QStringLiteral("OK"));
        } else {
            Line(s, LogColor::Red, QStringLiteral("Verify %1 Memory failed!").arg(name));
            if (!b.VerifyErrorText.isEmpty())
                Line(s, LogColor::Red, b.VerifyErrorText);
        }
    }
    if (!verified) {
        Line(s, LogColor::Red, QStringLiteral("Error in processing previous commands!"));
        Line(s, LogColor::Red, QStringLiteral("Application not started!"));
        return;
    }
    if (m.AnnounceStartFirst)
        Line(s, LogColor::Olive, QStringLiteral("Start Application."));
    if (!b.StartApplication())
        return;
    if (!m.AnnounceStartFirst)
        Line(s, LogColor::Olive, QStringLiteral("Start Application."));
    Line(s, LogColor::Olive, QString());
    Line(s, LogColor::Green, QStringLiteral("Programming %1 Memory was successful.").arg(name));
}

void VerifySteps(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    const QString& name = m.Name;
    Step(s, QStringLiteral("Verify %1 Memory ... ").arg(name));
    if (!(b.*m.Verify)(s.CurrentModul, s.*m.Buffer)) {
        if (m.VerifyJobWritesError)
            Line(s, LogColor::Red, QStringLiteral("ERROR"));
        Line(s, LogColor::Red, QStringLiteral("Verify %1 Memory failed!").arg(name));
        Line(s, LogColor::Red, QStringLiteral("Error in processing previous commands!"));
        Line(s, LogColor::Red, QStringLiteral("Application not started!"));
        return;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));
    if (m.AnnounceStartFirst)
        Line(s, LogColor::Olive, QStringLiteral("Start Application."));
    if (!b.StartApplication())
        return;
    if (!m.AnnounceStartFirst)
        Line(s, LogColor::Olive, QStringLiteral("Start Application."));
    Line(s, LogColor::Olive, QString());
    Line(s, LogColor::Green, QStringLiteral("Verifying %1 Memory was successful.").arg(name));
}

void EraseSteps(Session& s, tOstrelBootloader& b, const MemoryJobs& m)
{
    const QString& name = m.Name;
    Step(s, QStringLiteral("Erase %1 Memory ... ").arg(name));
    if (!(b.*m.Erase)(s.CurrentModul)) {
        Line(s, LogColor::Red, kNotSuccessful);
        Line(s, LogColor::Red, QStringLiteral("Erase %1 Memory failed!").arg(name));
        return;
    }
    Line(s, LogColor::Green, QStringLiteral("OK"));
    Line(s, LogColor::Olive, QString());
    Line(s, LogColor::Green, QStringLiteral("Erasing %1 Memory was successful.").arg(name));
    if (m.EraseStartsApplication && b.StartApplication()) {
        Line(s, LogColor::Olive, QString());
        Line(s, LogColor::Olive, QStringLiteral("Start Application."));
    }
}

// The frame every job shares: lock, heading, image check, port, connect,
// own steps, close, suggestions, unlock.
void RunJob(Session& s, JobKind kind, const MemoryJobs& m)
{
    const JobTexts texts = TextsOf(kind);
    JobLock lock(s);
    s.Log.ClearMain();
    s.Log.LogTextSized(fsBold, LogColor::Black, kHeadingSize,
                       QStringLiteral("%1 %2 MEMORY").arg(QLatin1String(texts.HeadingVerb), m.Heading), true);

    if (texts.NeedsImage) {
        const THexContainer& image = s.*m.Buffer;
        if (!image.Loaded || image.Invalid) {
            if (texts.ErrorWhenImageUnusable)
                Line(s, LogColor::Red, kNotSuccessful);
            return;
        }
    }

    std::optional<tOstrelBootloader> own;
    tOstrelBootloader& b = s.Bootloader ? *s.Bootloader : own.emplace(s);

    bool suggest = true;
    if (!b.OpenPort()) {
        if (texts.ErrorWhenPortFails)
            Line(s, LogColor::Red, kNotSuccessful);
    } else {
        PortGuard port(b);
        PlainSleep(kSettleBeforeConnect);
        if (!b.Connect(s.CurrentModul)) {
            Line(s, LogColor::Red, kNotSuccessful);
        } else {
            suggest = false;
            lock.busy();
            switch (kind) {
            case JobKind::Program:
                ProgramSteps(s, b, m);
                break;
            case JobKind::Verify:
                VerifySteps(s, b, m);
                break;
            case JobKind::Erase:
                EraseSteps(s, b, m);
                break;
            }
        }
        port.close();
    }
    if (suggest)
        ShowConnectSuggestions(s);
}

}  // namespace

void ProgramFlashJob(Session& s)
{
    RunJob(s, JobKind::Program, kFlash);
}

void VerifyFlashJob(Session& s)
{
    RunJob(s, JobKind::Verify, kFlash);
}

void EraseFlashJob(Session& s)
{
    RunJob(s, JobKind::Erase, kFlash);
}

void ProgramEepromJob(Session& s)
{
    RunJob(s, JobKind::Program, kEeprom);
}

void VerifyEepromJob(Session& s)
{
    RunJob(s, JobKind::Verify, kEeprom);
}

void EraseEepromJob(Session& s)
{
    RunJob(s, JobKind::Erase, kEeprom);
}

void ShowConnectSuggestions(Session& s)
{
    MessageLog& log = s.Log;
    const auto black = [&](const QString& text) { log.LogLine(fsNone, LogColor::Black, text); };
    const auto number = [&](const char* text) { log.LogText(fsBold, LogColor::Black, QLatin1String(text), false); };
    black(QString());
    log.LogLine(fsNone, LogColor::Red, QStringLiteral("Can not connect to Bootloader!"));
    black(QString());
    black(QString());
    log.LogLine(fsBold, LogColor::Black, QStringLiteral("Suggestion:"));
    black(QString());
    number("(1) ");
    black(QStringLiteral("Connect target microcontroller board to USB"));
    black(QStringLiteral("If the bootloader of your board uses not the onboard USB connector interface, please connect "
                         "an external USB-Serial-Converter (USB-UART-Bridge) to the interface pins the bootloader is "
                         "using."));
    black(QString());
    number("(2) ");
    black(QStringLiteral("Select correct COM port!"));
    black(QStringLiteral("You have to connect your microcontroller board to USB, after that the COM port is available."));
    black(QString());
    number("(3) ");
    black(QStringLiteral("Start bootloader!"));
    black(QStringLiteral("Normally you can start the bootloader simply by pressing the reset button. "));
}

void SetPanelsEnabled(Session& s, bool enabled)
{
    if (s.Lock)
        s.Lock->setPanelsEnabled(enabled);
    s.CloseAllowed = enabled;
    s.AboutAllowed = enabled;
}

bool IsJobSuccessLine(const QString& text)
{
    return text.endsWith(QLatin1String(" was successful."));
}
