#pragma once

// The file a read job writes: checked before the board is connected, the
// image's text, the write, and the transcript's success line held back until
// the file is in place. "-" stands for standard output.

#include "jobs/JobTable.h"
#include "jobs/MessageLog.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct Session;

// "-" as a read's file: the image goes to standard output (and the
// transcript to standard error).
bool ToStandardOutput(const QString& path);
// Why the read's file cannot be made ("cannot write FILE: it is a
// directory", "...: No space left on device"); empty when it can. Leaves
// the file as it was.
QString ReadOutputProblem(const QString& path);
// The Intel HEX text of what a read job read: pages that read all 0xFF are
// left out unless `allPages`. A memory that reads blank keeps its first page
// (`firstPageOnly`), so that the file holds a data record and loads back.
QByteArray ReadBackText(const Session& s, const QByteArray& read, const JobKind& c, bool allPages, bool& firstPageOnly);
// Writes the text; a file appears under its name only once it is whole (a
// device or a pipe is written as it is). Empty, or why it could not be
// written.
QString WriteReadBackFile(const QString& path, const QByteArray& text);

// Keeps a job's success line, and what follows it, from the transcript until
// the job's file is in place: a read whose file could not be written has not
// succeeded.
class SuccessHeldBack : public LogSink {
public:
    explicit SuccessHeldBack(LogSink* transcript) : Transcript(transcript) {}
    void append(const LogEntry& entry) override;
    void clear() override;
    // What was held back, into the transcript.
    void release();

private:
    LogSink* Transcript;
    std::vector<LogEntry> Held;
};
