// The serial monitor against real pseudo-terminals: the test holds the
// master end (what it writes the monitor reads; what the monitor sends it
// reads), or a virtual board runs a real job on the line before the monitor
// takes it over.

#include "MonitorHarness.h"
#include "VirtualBoardApp.h"
#include "bootloader/SerialLink.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <csignal>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves the declaration of environ to the program. The last test passes it to posix_spawn,
// so the child runs with this process's environment.
extern char** environ;

namespace {

// ---------------------------------------------------------------------------

TEST(SerialMonitor, AFloodArrivesInOrderWithNothingLostAndTheLogFileHoldsEveryByte)
{
    Pty pty;
    ASSERT_FALSE(pty.Path.isEmpty());
    QTemporaryDir dir;
    MonitorSettings s = MonitorAt(2000000);
    s.LogFile = dir.filePath(QStringLiteral("flood.log"));
    SerialMonitor monitor(pty.Path, s);
    Seen seen(monitor);
    monitor.start();
    ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
    EXPECT_EQ(seen.Statuses.back().Text, QStringLiteral("connected to %1 at 2000000").arg(pty.Path));

    // 4 * 1024 * 1024 is 4194304 bytes, far more than one read brings, so the flood has to be put
    // together again from many chunks.
    const QByteArray flood = AllByteValues(4 * 1024 * 1024);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(pty.write(flood));
    // The wait asks for at least the flood's size, not for equality: a repeated byte then shows up
    // at once in the comparison below instead of as a timeout after 60 s.
    ASSERT_TRUE(WaitUntil([&] { return seen.Board.size() >= flood.size(); }, 60000)) << seen.Board.size();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(seen.Board == flood) << "the bytes shown differ from the bytes sent";
    // The log file has them at once, before the monitor ends.
    EXPECT_TRUE(FileContent(s.LogFile) == flood) << FileContent(s.LogFile).size();
    EXPECT_TRUE(seen.notes(QString()).empty());
    // Each chunk has its time of arrival, in order.
    for (size_t i = 0; i < seen.Chunks.size(); ++i) {
        // The first chunk is held against the clock read before the write, each later one against
        // the chunk before it. Equal times pass, since several reads can fall into one
        // millisecond.
        ASSERT_GE(seen.Chunks[i].AtMs, i ? seen.Chunks[i - 1].AtMs : before);
        ASSERT_LE(seen.Chunks[i].AtMs, after);
    }
    // A few batches, not a signal per read.
    const qint64 span = seen.BatchTimes.back() - seen.BatchTimes.front();
    // Allows about 30 batches a second plus 2. A span of 1000 ms permits 2 + 30 = 32, and one of
    // 20 ms permits 2 + 600 / 1000 = 2, so a very short flood still has a usable limit.
    EXPECT_LE(static_cast<qint64>(seen.BatchTimes.size()), 2 + span * 30 / 1000) << span << " ms";
    EXPECT_LT(seen.BatchTimes.size(), seen.Chunks.size());
}

TEST(SerialMonitor, AFrontEndThatTakesNoBatchesIsHeldWithinBoundsAndToldWhatItMissed)
{
    Pty pty;
    QTemporaryDir dir;
    MonitorSettings s = MonitorAt(2000000);
    s.LogFile = dir.filePath(QStringLiteral("flood.log"));
    SerialMonitor monitor(pty.Path, s);
    Seen seen(monitor);
    monitor.start();
    ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
    // The test's thread serves no events while the monitor reads 24 MB.
    const QByteArray flood = AllByteValues(24 * 1024 * 1024);
    // 24 MB is 25165824 bytes. The write has to finish although no batch is taken meanwhile, so a
    // monitor that stopped reading while its front end is stuck would fail here.
    ASSERT_TRUE(pty.write(flood, 120000, false));
    QElapsedTimer clock;
    clock.start();
    // A plain sleep loop stands here instead of WaitUntil, because serving events would hand over
    // batches and the display would no longer fall behind. The size of the log file is the sign
    // that the monitor has read everything.
    while (QFileInfo(s.LogFile).size() < flood.size() && clock.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The limit applies to what is kept for the display; the log file must be complete all the
    // same.
    EXPECT_TRUE(FileContent(s.LogFile) == flood);

    // Then it takes them: what it was not shown is said, in its place, and
    // everything else is there in order.
    qsizetype missed = 0;
    // WaitUntil calls this again and again, so the sum starts from zero each time; adding to the
    // old total would count the earlier notes twice. The flood is accounted for when the bytes
    // shown and the bytes reported missing reach its size.
    const auto accounted = [&] {
        missed = 0;
        for (const MonitorNote& n : seen.notes(QString())) {
            const QString tail = QStringLiteral(" bytes not shown: the display fell behind (the log file has them)");
            // Such a note is a number followed by this tail. With the tail chopped off, "1000
            // bytes not shown: ..." leaves "1000"; a note with another ending adds nothing.
            if (n.Text.endsWith(tail))
                missed += n.Text.chopped(tail.size()).toLongLong();
        }
        return seen.Board.size() + missed >= flood.size();
    };
    ASSERT_TRUE(WaitUntil(accounted, 60000)) << seen.Board.size() << " + " << missed;
    // With nothing missed, the walk below would compare one unbroken run and prove nothing about
    // the gaps.
    EXPECT_GT(missed, 0);
    qsizetype from = 0;   // in the flood
    qsizetype shown = 0;  // in what was shown
    // NoteAt gives the number of board bytes shown before the note. Say the first note stands at
    // 1000 and reports 500 missing: bytes 0 to 999 of both sides must agree, then from becomes 0 +
    // 1000 + 500 = 1500 and shown becomes 1000, so the next stretch is compared from byte 1500 of
    // the flood.
    for (size_t i = 0; i < seen.Notes.size(); ++i) {
        EXPECT_TRUE(seen.Notes[i].Problem);
        const qsizetype upTo = seen.NoteAt[i];
        ASSERT_TRUE(seen.Board.mid(shown, upTo - shown) == flood.mid(from, upTo - shown)) << i;
        // The first word of the note is its number of missing bytes. Skipping too few or too many
        // of them would shift the next comparison and make it fail.
        from += upTo - shown + seen.Notes[i].Text.section(QLatin1Char(' '), 0, 0).toLongLong();
        shown = upTo;
    }
    // What came after the last note has no note to close it, so it is compared here.
    EXPECT_TRUE(seen.Board.mid(shown) == flood.mid(from));
    // The sizes need their own check: if the notes claimed more missing bytes than there were,
    // from would lie past the end of the flood, mid would give an empty array, and two empty tails
    // would compare equal.
    EXPECT_EQ(from + seen.Board.size() - shown, flood.size());
}

TEST(SerialMonitor, BatchesComeAtMostAboutEvery50ms)
{
    Pty pty;
    SerialMonitor monitor(pty.Path, MonitorAt());
    Seen seen(monitor);
    monitor.start();
    ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
    // A byte every 2 ms for 1.5 s: each read brings a few.
    QElapsedTimer clock;
    clock.start();
    QByteArray sent;
    while (clock.elapsed() < 1500) {
        // The letters run from a to z and start over at byte 26, so a lost or swapped byte changes
        // the text.
        const QByteArray b(1, static_cast<char>('a' + sent.size() % 26));
        ASSERT_TRUE(pty.write(b));
        sent += b;
        // Batches are taken while the bytes are still being sent; otherwise they would pile up
        // until the loop ends and their times would say nothing about the pace.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WaitUntil([&] { return seen.Board.size() >= sent.size(); }));
    EXPECT_EQ(seen.Board, sent);
    // Rounded up to whole seconds: 1500 ms gives 2499 / 1000 = 2 and so a limit of 60 batches. One
    // batch every 50 ms would be 20 a second, and 30 leaves room for timers that are not exact.
    const qint64 seconds = (clock.elapsed() + 999) / 1000;
    EXPECT_LE(static_cast<qint64>(seen.BatchTimes.size()), 30 * seconds) << seen.BatchTimes.size();
    // The lower limit catches a monitor that holds everything back and shows it in one go at the
    // end.
    EXPECT_GE(seen.BatchTimes.size(), 5u);
}

TEST(SerialMonitor, WhatIsSentGetsItsLineEndingAndTheEchoShowsIt)
{
    Pty pty;
    MonitorSettings s = MonitorAt();
    s.Echo = true;
    SerialMonitor monitor(pty.Path, s);
    Seen seen(monitor);
    monitor.start();
    ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
    // Text is what is handed to send, Wire what must arrive at the other end of the line and in
    // the echo.
    struct Case {
        LineEnding Ending;
        QByteArray Text;
        QByteArray Wire;
    };
    // The last case passes its lengths, 5 and 6, because it holds a zero byte, at which a
    // QByteArray made from a bare char pointer would end. Its literal is split before the b, since
    // the compiler would otherwise read that letter as one more hex digit of the escape.
    const Case cases[] = {
        {LineEnding::Lf, "hello", "hello\n"},
        {LineEnding::Cr, "hello", "hello\r"},
        {LineEnding::CrLf, "hello", "hello\r\n"},
        {LineEnding::None, "hello", "hello"},
        // Control characters go out as typed.
        {LineEnding::Lf, QByteArray("a\x03\x00\x1b" "b", 5), QByteArray("a\x03\x00\x1b" "b\n", 6)},
    };
    QByteArray echoed;
    for (const Case& c : cases) {
        SCOPED_TRACE(LineEndingName(c.Ending).toStdString());
        // The ending is changed on an open port and must already apply to the very next send, with
        // no reconnect and no wait in between.
        s.Ending = c.Ending;
        monitor.setSettings(s);
        monitor.send(c.Text);
        EXPECT_EQ(pty.read(c.Wire.size()), c.Wire);
        echoed += c.Wire;
    }
    // The ending is still Lf from the last case, yet sendRaw must add nothing: four bytes in, four
    // bytes out. An extra newline would also break the comparison of the echo below.
    const QByteArray raw("\xff\x00\r\n", 4);
    monitor.sendRaw(raw);
    EXPECT_EQ(pty.read(raw.size()), raw);
    echoed += raw;
    // Seen keeps the echo in Sent, apart from the board's bytes in Board, so both can be checked
    // in full.
    ASSERT_TRUE(WaitUntil([&] { return seen.Sent.size() >= echoed.size(); }));
    EXPECT_EQ(seen.Sent, echoed);
    // The board's answer comes after the echo.
    ASSERT_TRUE(pty.write("ok\n"));
    ASSERT_TRUE(WaitUntil([&] { return seen.Board == "ok\n"; }));
    EXPECT_TRUE(seen.Chunks.back().Sent == false);
}

TEST(SerialMonitor, ReleaseClosesThePortBeforeItReturnsAndResumeOpensItAgain)
{
    Pty pty;
    SerialMonitor monitor(pty.Path, MonitorAt());
    Seen seen(monitor);
    monitor.start();
    QByteArray sent;
    // Three rounds show that release and resume can be repeated. Both sent and seen.Board grow
    // over the rounds, so a line lost or shown twice in one round fails the next comparison as
    // well.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
        EXPECT_FALSE(pty.otherEndClosed());
        const QByteArray line = QByteArray("before ") + QByteArray::number(round) + "\n";
        ASSERT_TRUE(pty.write(line));
        sent += line;
        ASSERT_TRUE(WaitUntil([&] { return seen.Board == sent; }));

        // The checks that follow do not wait: once release has returned true, a job may open the
        // port at once, so the closing cannot be left to happen a little later.
        ASSERT_TRUE(monitor.release());
        EXPECT_TRUE(pty.otherEndClosed());
        EXPECT_EQ(monitor.status().State, MonitorState::Paused);
        EXPECT_EQ(monitor.status().Text, QStringLiteral("paused: a job uses the port"));
        // Nothing goes out while a job has the port.
        monitor.send("typed meanwhile");
        // "typed meanwhile" has 15 characters, and with a line ending of one byte that makes the
        // 16 in the note. Each refused send has its own note, so the count is one higher every
        // round.
        ASSERT_TRUE(WaitUntil([&] { return seen.count(QStringLiteral("not sent, the port is not open: 16 bytes")) == round + 1; }));
        // One byte is asked for with a short limit; an empty answer means that the refused text
        // did not slip out to the line.
        EXPECT_TRUE(pty.read(1, 100).isEmpty());

        // The text given to resume comes back as a note, which is looked for below and must appear
        // exactly once.
        monitor.resume(QStringLiteral("job %1 ran").arg(round));
        // Seen follows through delivered events and may lag behind, so the monitor's own status
        // has to say connected too before the round goes on.
        ASSERT_TRUE(WaitUntil([&] { return seen.connected() && monitor.status().State == MonitorState::Connected; }));
        EXPECT_FALSE(pty.otherEndClosed());
        ASSERT_TRUE(WaitUntil([&] { return seen.count(QStringLiteral("job %1 ran").arg(round)) == 1; }));
    }
    ASSERT_TRUE(pty.write("after\n"));
    sent += "after\n";
    ASSERT_TRUE(WaitUntil([&] { return seen.Board == sent; }));
    // A release is a pause and does not count as an end of the monitor.
    EXPECT_TRUE(seen.Ended.isEmpty());
}

TEST(SerialMonitor, APortThatGoesAwayIsWaitedForAndTakenBackWhenItReturns)
{
    QTemporaryDir dir;
    // The monitor is given a symbolic link instead of the device path, so the same name can lead
    // to another pseudo-terminal later.
    const QString name = dir.filePath(QStringLiteral("ttyKavrito"));
    // Held by pointer so that the device can be destroyed in the middle of the test.
    auto first = std::make_unique<Pty>();
    ASSERT_TRUE(QFile::link(first->Path, name));
    SerialMonitor monitor(name, MonitorAt());
    Seen seen(monitor);
    monitor.start();
    ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
    EXPECT_EQ(seen.Statuses.back().Text, QStringLiteral("connected to %1 at 115200").arg(name));
    ASSERT_TRUE(first->write("one\n"));
    ASSERT_TRUE(WaitUntil([&] { return seen.Board == "one\n"; }));

    // Unplugged: the name goes (as udev takes a by-id name away), the other
    // end hangs up and the device goes. (A device path alone may be taken by
    // the next pseudo-terminal of any program at once.)
    ASSERT_TRUE(QFile::remove(name));
    first.reset();
    ASSERT_TRUE(WaitUntil([&] { return seen.state() == MonitorState::Waiting; }));
    EXPECT_EQ(seen.Statuses.back().Text, QStringLiteral("waiting for %1").arg(name));
    // Several looks for it, one note.
    WaitUntil([] { return false; }, 800);
    // The 800 ms above pass on purpose, with a condition that cannot come true; a repeated failure
    // to find the port must neither end the monitor nor change its state.
    EXPECT_EQ(seen.state(), MonitorState::Waiting);
    EXPECT_EQ(seen.count(QStringLiteral("port went away, waiting for it")), 1);

    // Plugged in again: a new device behind the same name.
    Pty second;
    ASSERT_TRUE(QFile::link(second.Path, name));
    ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
    // The second device has never been set up, so its speed shows that the monitor applies its
    // settings again at every reopening.
    EXPECT_EQ(second.speed(), 115200);
    ASSERT_TRUE(WaitUntil([&] { return seen.count(QStringLiteral("port is back")) == 1; }));
    ASSERT_TRUE(second.write("two\n"));
    ASSERT_TRUE(WaitUntil([&] { return seen.Board == "one\ntwo\n"; }));
    EXPECT_EQ(seen.count(QStringLiteral("port went away, waiting for it")), 1);
    EXPECT_TRUE(seen.Ended.isEmpty());
}

TEST(SerialMonitor, WithoutWaitingAPortThatGoesAwayOrIsNotThereEndsTheMonitor)
{
    {
        auto pty = std::make_unique<Pty>();
        MonitorSettings s = MonitorAt();
        // With this off, the hang-up that the test before answers with waiting must end the
        // monitor instead.
        s.WaitForPort = false;
        SerialMonitor monitor(pty->Path, s);
        Seen seen(monitor);
        monitor.start();
        ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
        ASSERT_TRUE(pty->write("last words\n"));
        ASSERT_TRUE(WaitUntil([&] { return seen.Board == "last words\n"; }));
        // Copied first, because the Pty and its Path are gone after the reset while the message
        // still names the port.
        const QString path = pty->Path;
        pty.reset();
        ASSERT_TRUE(WaitUntil([&] { return !seen.Ended.isEmpty(); }));
        // The whole list is compared, so a second report of the same end would fail too.
        EXPECT_EQ(seen.Ended, QStringList{QStringLiteral("%1 went away").arg(path)});
        EXPECT_EQ(monitor.status().State, MonitorState::Stopped);
        EXPECT_EQ(seen.count(QStringLiteral("port went away")), 1);
    }
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyMissing"));
    struct Case {
        bool Wait;
        MonitorState State;
    };
    // Both cases use the same missing name. The first one creates the link and removes it again,
    // which gives the second the same start.
    for (const Case c : {Case{true, MonitorState::Waiting}, Case{false, MonitorState::Stopped}}) {
        SCOPED_TRACE(c.Wait);
        MonitorSettings s = MonitorAt();
        s.WaitForPort = c.Wait;
        SerialMonitor monitor(missing, s);
        Seen seen(monitor);
        monitor.start();
        ASSERT_TRUE(WaitUntil([&] { return !seen.Statuses.empty(); }));
        EXPECT_EQ(seen.state(), c.State);
        if (c.Wait) {
            EXPECT_EQ(seen.Statuses.back().Text, QStringLiteral("waiting for %1").arg(missing));
            // Plugged in.
            Pty pty;
            ASSERT_TRUE(QFile::link(pty.Path, missing));
            ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
            ASSERT_TRUE(pty.write("hi\n"));
            ASSERT_TRUE(WaitUntil([&] { return seen.Board == "hi\n"; }));
            // Exactly two notes: one when the port is found missing and one when it turns up. The
            // looks in between stay silent.
            ASSERT_EQ(seen.Notes.size(), 2u);
            EXPECT_EQ(seen.Notes[0].Text, QStringLiteral("%1 is not there; waiting for it").arg(missing));
            EXPECT_EQ(seen.Notes[1].Text, QStringLiteral("port is there now"));
            EXPECT_TRUE(seen.Ended.isEmpty());
            // Stopped before the link and the pseudo-terminal go, since a running monitor would
            // take their end for an unplugged port and begin to wait again.
            monitor.stop();
            ASSERT_TRUE(QFile::remove(missing));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !seen.Ended.isEmpty(); }));
            EXPECT_EQ(seen.Ended, QStringList{QStringLiteral("cannot open %1: no such port").arg(missing)});
        }
    }
}

TEST(SerialMonitor, ALogFileThatCannotBeWrittenIsSaidOnceAndMonitoringGoesOn)
{
    QTemporaryDir dir;
    const QString plain = WriteFile(dir, QStringLiteral("plain"), "a file, not a folder");
    // Cannot be opened; opens, but no write goes through.
    for (const QString& log : {plain + QStringLiteral("/monitor.log"), QStringLiteral("/dev/full")}) {
        SCOPED_TRACE(log.toStdString());
        Pty pty;
        MonitorSettings s = MonitorAt();
        s.LogFile = log;
        SerialMonitor monitor(pty.Path, s);
        Seen seen(monitor);
        monitor.start();
        ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
        // Each line is waited for before the next is written, so the monitor gets several
        // occasions to complain about the log file; the count below shows that it uses one.
        for (const char* line : {"one\n", "two\n", "three\n"}) {
            ASSERT_TRUE(pty.write(line));
            ASSERT_TRUE(WaitUntil([&] { return seen.Board.endsWith(line); }));
        }
        EXPECT_EQ(seen.Board, "one\ntwo\nthree\n");
        const std::vector<MonitorNote> said = seen.notes(QStringLiteral("cannot write the log file %1: ").arg(log));
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(said[0].Problem);
        EXPECT_TRUE(said[0].Text.endsWith(QStringLiteral("; the monitor goes on without it"))) << said[0].Text.toStdString();
        // Counts the notes of every kind, so the failure may not show up under another wording
        // either.
        EXPECT_EQ(seen.Notes.size(), 1u);
        EXPECT_TRUE(seen.Ended.isEmpty());
    }
}

// A port that refuses one speed, as a driver does that cannot make it.
class PickyLink : public SerialLink {
public:
    PickyLink(const QString& port, MessageLog& log, int refused) : SerialLink(port, log), Refused(refused) {}
    bool SetLineSpeed(int bitsPerSecond) override
    {
        // A refused speed returns before the base class is called, so the line keeps the speed it
        // had. Other speeds are really set, and their result is passed on.
        return bitsPerSecond != Refused && SerialLink::SetLineSpeed(bitsPerSecond);
    }
    int Refused;
};

TEST(SerialMonitor, TheSpeedIsSetOnTheLineAndARefusedOneKeepsTheLastGoodOne)
{
    {
        Pty pty;
        MonitorSettings s = MonitorAt(9600);
        SerialMonitor monitor(pty.Path, s);
        Seen seen(monitor);
        monitor.start();
        ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
        EXPECT_EQ(pty.speed(), 9600);
        // Changed while the port is open: the new speed must reach the line and bring a new
        // status, without the port being released first.
        s.Baud = 19200;
        monitor.setSettings(s);
        ASSERT_TRUE(WaitUntil([&] { return seen.Statuses.back().Baud == 19200; }));
        EXPECT_EQ(pty.speed(), 19200);
        EXPECT_EQ(seen.Statuses.back().Text, QStringLiteral("connected to %1 at 19200").arg(pty.Path));
        s.Baud = 0;
        monitor.setSettings(s);
        ASSERT_TRUE(WaitUntil([&] { return !seen.Notes.empty(); }));
        EXPECT_EQ(seen.Notes[0].Text, QStringLiteral("the port did not take 0 bit/s; it runs at 19200 bit/s"));
        EXPECT_TRUE(seen.Notes[0].Problem);
        // After a refusal the settings hold the speed in use, not the 0 that was asked for, so
        // settings, status and line agree again.
        EXPECT_EQ(monitor.settings().Baud, 19200);
        EXPECT_EQ(monitor.status().Baud, 19200);
        EXPECT_EQ(pty.speed(), 19200);
    }
    {
        // At the first open the line runs at the speed the open gave it.
        Pty pty;
        SerialMonitor monitor(pty.Path, MonitorAt(-5));
        Seen seen(monitor);
        monitor.start();
        ASSERT_TRUE(WaitUntil([&] { return seen.connected() && !seen.Notes.empty(); }));
        EXPECT_EQ(seen.Notes[0].Text, QStringLiteral("the port did not take -5 bit/s; it runs at 250000 bit/s"));
        EXPECT_EQ(seen.Statuses.back().Text, QStringLiteral("connected to %1 at 250000").arg(pty.Path));
        // Here no earlier speed of the monitor exists to go back to, so its settings take over the
        // one the open left on the line.
        EXPECT_EQ(monitor.settings().Baud, 250000);
    }
    {
        // A line handed over, on a port that cannot make one speed.
        Pty pty;
        // Declared before the monitor and so destroyed after it: the link was built with this log
        // and belongs to the monitor from takeOver on.
        MessageLog jobLog;
        auto link = std::make_unique<PickyLink>(pty.Path, jobLog, 57600);
        ASSERT_TRUE(link->OpenPort());
        ASSERT_TRUE(link->SetLineSpeed(115200));
        MonitorSettings s = MonitorAt(115200);
        SerialMonitor monitor(pty.Path, s);
        Seen seen(monitor);
        // Used in place of start: the monitor gets a line that is already open and running at
        // 115200, and the text becomes its first note.
        monitor.takeOver(std::move(link), QStringLiteral("taken over"));
        ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
        s.Baud = 57600;
        monitor.setSettings(s);
        // The refusal must work on a link the monitor did not open itself; it falls back to the
        // 115200 set before the hand-over.
        ASSERT_TRUE(WaitUntil([&] { return seen.Notes.size() == 2; }));
        EXPECT_EQ(seen.Notes[0].Text, QStringLiteral("taken over"));
        EXPECT_EQ(seen.Notes[1].Text, QStringLiteral("the port did not take 57600 bit/s; it runs at 115200 bit/s"));
        EXPECT_EQ(pty.speed(), 115200);
        EXPECT_EQ(monitor.status().Baud, 115200);
        ASSERT_TRUE(pty.write("still here\n"));
        ASSERT_TRUE(WaitUntil([&] { return seen.Board == "still here\n"; }));
    }
}

TEST(SerialMonitor, AJobThatStartsTheApplicationHandsItsOpenLineToTheMonitor)
{
    QTemporaryDir dir;
    BoardOptions o = BoardFor(0);
    o.LinkPath = dir.filePath(QStringLiteral("ttyBoard"));
    BoardRig rig(o);
    rig.usePort(rig.Board.portName());
    Session& s = rig.S();
    rig.load(true, TestBytes(rig.M().FlashPageSize * 2), static_cast<uint32_t>(rig.M().FlashStartAdress));

    // The job alone, for its transcript.
    JobRunner alone(s, {&rig.Progress});
    // The first run has no monitor at all. Its transcript is the measure for the second run, which
    // does the same job with a monitor at hand.
    ASSERT_EQ(RunBeside(alone, ProgramFlashJob).Result, JobResult::Succeeded);
    const QStringList transcript = rig.R.Main.lines();

    SerialMonitor monitor(rig.Board.portName(), MonitorAt(115200));
    Seen seen(monitor);
    monitor.start();
    ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
    // The job opens the port itself, so the monitor has to be off it before the runner starts.
    ASSERT_TRUE(monitor.release());
    // A speed here asks the job to leave its line open at that speed once the application has
    // started; the next test uses 0 for a job that closes it.
    s.Connect.KeepLineAtBaud = 115200;
    // Kept by the monitor until the line arrives, then used as the beginning of the note checked
    // below, before the time and "application started".
    monitor.setJobDescription(QStringLiteral("programmed with image image.hex"));
    // The last entry is the taker: the runner hands the kept line to this monitor.
    JobRunner runner(s, {&rig.Progress, nullptr, nullptr, &monitor});
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const JobOutcome out = RunBeside(runner, ProgramFlashJob);
    EXPECT_EQ(out.Result, JobResult::Succeeded);
    EXPECT_TRUE(out.LineKept);
    // The same transcript: nothing of the monitor in it.
    EXPECT_EQ(rig.R.Main.lines(), transcript);
    EXPECT_TRUE(HasEntry(rig.R.Debug, QStringLiteral("The line stays open for the serial monitor at 115200 bit/s")));

    // No resume: the job's line is the monitor's now, at its speed.
    ASSERT_TRUE(WaitUntil([&] { return seen.connected() && seen.Statuses.size() >= 3; }));
    // Connected, paused, connected. A fourth status would mean that the monitor went through some
    // other state on the way to the job's line.
    ASSERT_EQ(seen.Statuses.size(), 3u);
    EXPECT_EQ(seen.Statuses[1].State, MonitorState::Paused);
    EXPECT_EQ(seen.Statuses[2].Text, QStringLiteral("connected to %1 at 115200").arg(rig.Board.portName()));
    ASSERT_TRUE(WaitUntil([&] { return !seen.Notes.empty(); }));
    const QString note = seen.Notes[0].Text;
    EXPECT_TRUE(note.startsWith(QStringLiteral("programmed with image image.hex at "))) << note.toStdString();
    EXPECT_TRUE(note.endsWith(QStringLiteral(", application started"))) << note.toStdString();
    EXPECT_GE(seen.Notes[0].AtMs, before);

    // What the line does from now on is the monitor's business: the board
    // leaves the bus and comes back, and the job's logs hear nothing of it.
    const size_t main = rig.R.Main.Entries.size();
    const size_t debug = rig.R.Debug.Entries.size();
    rig.Board.replug();
    // A line taken over is treated like one the monitor opened: when it goes away it is waited
    // for, and it is opened again on return.
    ASSERT_TRUE(WaitUntil([&] { return seen.count(QStringLiteral("port is back")) == 1; }));
    EXPECT_EQ(seen.count(QStringLiteral("port went away, waiting for it")), 1);
    EXPECT_TRUE(seen.connected());
    EXPECT_EQ(rig.R.Main.Entries.size(), main);
    EXPECT_EQ(rig.R.Debug.Entries.size(), debug);
}

TEST(SerialMonitor, TheApplicationsFirstBytesReachTheMonitorOnlyThroughTheHandOver)
{
    // The board greets 2 ms after its acknowledgement of the start, then
    // prints numbered lines, at 115200 bit/s; what it sends while no one
    // holds the port is lost, as on a wire.
    struct Case {
        const char* Name;
        bool TakeOver;
    };
    for (const Case c : {Case{"take-over", true}, Case{"close and reopen", false}}) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = BoardFor(0);
        o.AppOutput = AppOutputKind::Pattern;
        o.AppBaud = 115200;
        o.AppIntervalMs = 20;
        BoardRig rig(o);
        Session& s = rig.S();
        rig.load(true, TestBytes(rig.M().FlashPageSize), static_cast<uint32_t>(rig.M().FlashStartAdress));
        const QByteArray greeting = "Hello from " + rig.M().ModulName.toLatin1() + " application\r\n";

        SerialMonitor monitor(rig.Board.devicePath(), MonitorAt(115200));
        Seen seen(monitor);
        monitor.start();
        ASSERT_TRUE(WaitUntil([&] { return seen.connected(); }));
        ASSERT_TRUE(monitor.release());
        // The request for the line and the taker are switched together; the test after this one
        // covers a request without a taker.
        s.Connect.KeepLineAtBaud = c.TakeOver ? 115200 : 0;
        JobRunner runner(s, {&rig.Progress, nullptr, nullptr, c.TakeOver ? &monitor : nullptr});
        const JobOutcome out = RunBeside(runner, ProgramFlashJob);
        ASSERT_EQ(out.Result, JobResult::Succeeded);
        EXPECT_EQ(out.LineKept, c.TakeOver);
        if (!out.LineKept)
            monitor.resume(JobRanNote(QStringLiteral("programmed"), QDateTime::currentMSecsSinceEpoch(), true));
        // Five line ends are the greeting and at least four numbered lines when nothing is lost,
        // enough to see the output go on after the change of hands.
        ASSERT_TRUE(WaitUntil([&] { return seen.Board.count("\r\n") >= 5; }));
        // Read while the monitor still holds the port, because its own closing at the end of the
        // round would count as well.
        const int closings = rig.Board.appPortClosings();
        const qint64 dropped = rig.Board.appBytesDropped();
        const QByteArray sent = rig.Board.appSent();
        if (c.TakeOver) {
            // Every byte from the greeting on, at the right speed, and the
            // port never closed.
            EXPECT_TRUE(seen.Board.startsWith(greeting)) << seen.Board.left(80).toStdString();
            // A prefix is asked for, not equality, since the board keeps printing and may have
            // sent more than has been shown so far.
            EXPECT_TRUE(sent.startsWith(seen.Board)) << seen.Board.left(80).toStdString();
            EXPECT_EQ(closings, 0);
            EXPECT_EQ(dropped, 0);
            EXPECT_TRUE(seen.Board.contains(PatternLine(1)));
        } else {
            // The board saw the port close, which a monitor that opens it
            // again cannot hide (what it missed meanwhile depends on how
            // fast it was back).
            EXPECT_GE(closings, 1);
            // Looks for the form of a numbered line without its number, as the first ones may have
            // been sent while the port was closed.
            EXPECT_TRUE(seen.Board.contains("\r\nline "));
        }
    }
}

TEST(SerialMonitor, AKeptLineWithNoOneToTakeItIsClosed)
{
    // A front end that asks for the line but has no taker must not leave the
    // port open behind the job.
    BoardOptions o = BoardFor(0);
    o.AppOutput = AppOutputKind::Pattern;
    o.AppBaud = 115200;
    o.AppIntervalMs = 20;
    BoardRig rig(o);
    Session& s = rig.S();
    rig.load(true, TestBytes(rig.M().FlashPageSize), static_cast<uint32_t>(rig.M().FlashStartAdress));
    s.Connect.KeepLineAtBaud = 115200;
    // Progress is the one entry given, so the request above meets a runner without a taker.
    JobRunner runner(s, {&rig.Progress});
    const JobOutcome out = RunBeside(runner, ProgramFlashJob);
    ASSERT_EQ(out.Result, JobResult::Succeeded);
    // LineKept tells that the job left the line open, not that someone took it, so it is true here
    // too. The closing is seen from the board's side, which may take a moment to notice it.
    EXPECT_TRUE(out.LineKept);
    EXPECT_TRUE(WaitUntil([&] { return rig.Board.appPortClosings() >= 1; }));
}

TEST(SerialMonitor, APortHeldByAnotherProgramEndsTheMonitorAndNamesTheHolder)
{
    BoardOptions o = BoardFor(0);
    o.SilentAttempts = 1000000;
    VirtualBoard board(o);
    ASSERT_TRUE(board.start());
    const QString device = board.devicePath();
    // A kavrito-cli that holds the port while it waits for a bootloader that
    // never answers. Started with posix_spawn: no Qt process code in this one.
    const QByteArray cli = QStringLiteral(KAVRITO_CLI_PATH).toLocal8Bit();
    const QByteArray port = device.toLocal8Bit();
    // argv points into cli and port, so both arrays must live until the spawn is done. posix_spawn
    // wants char* entries and a null pointer at the end, hence the casts and the nullptr.
    std::vector<char*> argv{const_cast<char*>(cli.constData()), const_cast<char*>("--target"),
                            const_cast<char*>("CORVEX-A"),       const_cast<char*>("--port"),
                            const_cast<char*>(port.constData()), const_cast<char*>("--connect-timeout"),
                            const_cast<char*>("60"),             const_cast<char*>("erase-flash"),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 is opened for reading, 1 and 2 for writing, so the child neither takes the
    // test's input nor mixes its output into the test's.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns its error number directly and 0 for success; errno is not the place to
    // look.
    ASSERT_EQ(posix_spawn(&pid, cli.constData(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // An S frame at the board proves that the child has the port open. Started earlier, the
    // monitor could win the port itself. The result is kept and not asserted yet, because a failed
    // ASSERT leaves the function and the child would run on.
    const bool holds = WaitUntil([&] { return board.countFrames('S') > 0; });

    SerialMonitor monitor(device, MonitorAt());
    Seen seen(monitor);
    monitor.start();
    const bool ended = WaitUntil([&] { return !seen.Ended.isEmpty(); });
    // Ctrl+C: it lets go of the port as it should.
    ::kill(pid, SIGINT);
    ::waitpid(pid, nullptr, 0);
    // Asserted now that the child has been stopped and reaped. The second one also guards the
    // access to Ended[0] below.
    ASSERT_TRUE(holds);
    ASSERT_TRUE(ended);
    // The message must carry the process number of the very child started here, so naming some
    // other holder does not pass.
    EXPECT_TRUE(seen.Ended[0].startsWith(QStringLiteral("Port %1 is in use by kavrito-cli (process %2").arg(device).arg(pid)))
        << seen.Ended[0].toStdString();
    EXPECT_EQ(monitor.status().State, MonitorState::Stopped);
    EXPECT_EQ(monitor.status().Text, seen.Ended[0]);
}

}  // namespace
