// kavrito-cli's report of a finished job, from outcomes made by hand: what
// its failure line and its JSON say for each way a job can end.

#include "JobReport.h"

#include "TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

TEST(CliReport, TheFailureLineNamesWhereAndWhy)
{
    struct Case {
        const char* Name;
        JobOutcome Outcome;
        bool Watchdog;
        ReasonFacts Facts;
        const char* Reason;
    };
    const auto outcome = [](JobResult result, const char* step, const char* cause) {
        JobOutcome o;
        o.Result = result;
        o.Step = QLatin1String(step);
        o.Cause = QLatin1String(cause);
        return o;
    };
    JobOutcome verify = outcome(JobResult::FlashVerifyFailed, "Verify Flash Memory", "");
    verify.VerifyError = QStringLiteral("Address 00072: buffer value: 0x01, read value: 0x02");
    JobOutcome verifyLost = verify;
    verifyLost.Cause = QStringLiteral("port removed");
    JobOutcome busy = outcome(JobResult::PortNotOpened, "", "");
    busy.PortProblem = QStringLiteral("Port /dev/ttyUSB0 is in use by minicom (process 4711)");
    JobOutcome other = outcome(JobResult::NotConnected, "", "");
    other.Port = QStringLiteral("/dev/ttyUSB0");
    other.OtherBoard = QStringLiteral("CORVEX-B");
    const ReasonFacts facts{QStringLiteral("CORVEX-A"), 7000, QString(), false};
    ReasonFacts stopped = facts;
    stopped.Interrupted = true;
    stopped.LastFailure = QStringLiteral("Interrupted after page 212 of 1760; the board holds a partial image.");
    const Case cases[] = {
        {"a refused page", outcome(JobResult::FlashProgramFailed, "Program Flash Memory", "page 0x01200: refused by the board"),
         false, facts, "Program Flash Memory failed! page 0x01200: refused by the board"},
        {"an unanswered read", outcome(JobResult::EepromReadFailed, "Read Eeprom Memory", "page 0x00100: no answer within 2000 ms"),
         false, facts, "Read Eeprom Memory failed! page 0x00100: no answer within 2000 ms"},
        {"an erase without a cause", outcome(JobResult::FlashEraseFailed, "Erase Flash Memory", ""), false, facts,
         "Erase Flash Memory failed!"},
        {"a verify's difference", verify, false, facts,
         "Verify Flash Memory failed! Address 00072: buffer value: 0x01, read value: 0x02"},
        {"a verify's difference, then the port went", verifyLost, false, facts,
         "Verify Flash Memory failed! Address 00072: buffer value: 0x01, read value: 0x02; port removed"},
        {"a port removed while connecting", outcome(JobResult::NotConnected, "", "port removed"), false, facts,
         "Can not connect to Bootloader! port removed"},
        {"a busy port", busy, false, facts,
         "Can not connect to Bootloader! Port /dev/ttyUSB0 is in use by minicom (process 4711)"},
        {"another board", other, false, facts,
         "Can not connect to Bootloader! a bootloader answers on /dev/ttyUSB0 as CORVEX-B, not as CORVEX-A"},
        {"the watchdog", outcome(JobResult::Interrupted, "Program Flash Memory", "page 0x00400: no answer within 2000 ms"),
         true, facts,
         "Program Flash Memory: no activity on the serial line for 7.0 s; the job was stopped, the board may hold a "
         "partial image; page 0x00400: no answer within 2000 ms"},
        {"stopped between two pages", outcome(JobResult::Interrupted, "Program Flash Memory", ""), false, stopped,
         "Program Flash Memory: Interrupted after page 212 of 1760; the board holds a partial image."},
        {"stopped while connecting", outcome(JobResult::NotConnected, "", ""), false, stopped,
         "Connect: interrupted by Ctrl+C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardResult r;
        r.Outcome = c.Outcome;
        r.Watchdog = c.Watchdog;
        EXPECT_EQ(FailureReason(r, c.Facts), QString::fromUtf8(c.Reason));
    }
    // An image error of the core says it all, on one line.
    BoardResult image;
    image.ImageError = QStringLiteral("APPLICATION MEMORY MAPPING\nData allocated above Flash End Address (0x1FFFF)");
    image.Outcome.Cause = QStringLiteral("port removed");
    EXPECT_EQ(FailureReason(image, facts),
              QStringLiteral("APPLICATION MEMORY MAPPING: Data allocated above Flash End Address (0x1FFFF)"));
}

}  // namespace

namespace {

TEST(CliReport, JsonStepAndTime)
{
    const struct {
        JobResult Result;
        const char* Step;
        QJsonValue Json;
    } cases[] = {
        {JobResult::PortNotOpened, "", QStringLiteral("connect")},
        {JobResult::NotConnected, "", QStringLiteral("connect")},
        {JobResult::FlashProgramFailed, "Program Flash Memory", QStringLiteral("Program Flash Memory")},
        {JobResult::StartFailed, "Start Application", QStringLiteral("Start Application")},
        {JobResult::ImageNotUsable, "", QJsonValue(QJsonValue::Null)},
    };
    for (const auto& c : cases) {
        BoardResult r;
        r.Outcome.Result = c.Result;
        r.Outcome.Step = QLatin1String(c.Step);
        EXPECT_EQ(JsonStep(r), c.Json) << c.Step;
    }
    // UTC, whatever zone the time was taken in, to the second.
    const QDateTime local(QDate(2027, 1, 2), QTime(22, 13, 40, 750), QTimeZone(3600));
    EXPECT_EQ(JsonTime(local), QStringLiteral("2027-01-02T21:13:40Z"));
}

}  // namespace
