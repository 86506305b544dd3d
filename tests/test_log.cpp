/*
 * Checks how a message log turns calls into entries in its attached sinks: one test compares whole
 * recorded entries and joined lines, the other leaves the debug sink unset and expects no output
 * in the main one.
 */
#include "jobs/MessageLog.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageLog, WritersShapeEntries)
{
    RecordingSink main;
    RecordingSink debug;
    MessageLog log;
    log.Main = &main;
    log.Debug = &debug;
    log.LogLine(fsNone, LogColor::Black, QString());
    log.LogText(fsNone, LogColor::Black, QStringLiteral("Erase Flash Memory ... "), false);
    log.LogLine(fsNone, LogColor::Green, QStringLiteral("OK"));
    log.LogTextSized(fsBold | fsUnderline, LogColor::Red, 8, QStringLiteral("Error:"), true);
    log.LogLine(0xF0, LogColor::Black, QStringLiteral("no style"));
    log.DebugMessage(fsBold, LogColor::Blue, QStringLiteral("SYSTEM:"));

    // The second and third entries share one line, because LogText with false as its last argument
    // leaves the line open and the following LogLine ends it.
    EXPECT_EQ(main.lines(), (QStringList{QString(), QStringLiteral("Erase Flash Memory ... OK"), QStringLiteral("Error:"),
                                         QStringLiteral("no style")}));
    EXPECT_EQ(main.Entries[3], (LogEntry{fsBold | fsUnderline, LogColor::Red, 8, QStringLiteral("Error:"), true}));
    EXPECT_EQ(main.Entries[4].Styles, 0); // bits 4..7 carry nothing
    EXPECT_EQ(main.Entries[2].Size, 0);   // only LogTextSized sets a size
    EXPECT_EQ(debug.Entries, (std::vector<LogEntry>{{fsBold, LogColor::Blue, 0, QStringLiteral("SYSTEM:"), true}}));
}

TEST(MessageLog, DebugWithoutWindowDoesNothing)
{
    RecordingSink main;
    MessageLog log;
    log.Main = &main;
    log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Receive Timeout"));
    // Debug output without a debug sink is dropped, not redirected to Main.
    EXPECT_TRUE(main.Entries.empty());

    log.LogLine(fsNone, LogColor::Black, QStringLiteral("x"));
    log.ClearMain();
    EXPECT_TRUE(main.Entries.empty());
}

}  // namespace
