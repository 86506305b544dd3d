#pragma once

#include "Session.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A fresh Session whose main and debug logs are recorded.
struct RecordedSession {
    Session S;
    RecordingSink Main;
    RecordingSink Debug;

    explicit RecordedSession(int targetRow = 0);
};

// Path of a file under tests/fixtures.
QString FixturePath(const QString& name);

// Writes `content` to `name` inside `dir`; returns the path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content);

// Intel HEX text for `data` at `address` in records of `perRecord` bytes, with
// extended linear address records where needed and an end-of-file record.
QByteArray MakeHex(const QByteArray& data, uint32_t address, int perRecord = 16);

// Runs a program; returns its exit code (-1 on a crash or time-out).
struct ProcessResult {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};
ProcessResult RunProcess(const QString& program, const QStringList& args, int timeoutMs = 60000,
                         const QStringList& extraEnv = {});

// The command line (its program first) that runs `program` with `args` in an
// address space of at most `bytes`, through prlimit from util-linux; empty
// when prlimit is missing. Under AddressSanitizer, whose shadow memory fits
// no such limit, the plain command.
QStringList InAddressSpace(qint64 bytes, const QString& program, const QStringList& args);

// Environment variables changed for one test: every variable set or unset
// through it gets its old value back (or is removed again) when it goes out
// of scope, also when an assertion ends the test early.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const char* name, const QByteArray& value);
    void unset(const char* name);

private:
    struct Saved {
        QByteArray Name;
        bool WasSet;
        QByteArray Value;
    };
    void save(const char* name);
    std::vector<Saved> Old;
};

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[';
    for (const QString& s : l)
        *os << '"' << s.toStdString() << "\", ";
    *os << ']';
}
