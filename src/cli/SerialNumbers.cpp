/*
 * Parses the --serial option, encodes serial numbers as bytes and hands the numbers out so that
 * they continue from one run to the next. SerialNumbers::open() must succeed first: it locks the
 * state file and loads the next number and the free ones below it. After that, take() reserves a
 * number, and the caller ends the reservation with use(), which saves the state, or giveBack(),
 * which frees the number again. These three share the sets and counters under Mutex; open() does
 * not lock it, so it has to finish before other threads join in.
 */
#include "SerialNumbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Accepts decimal or 0x-prefixed hexadecimal and rejects negative numbers. `value` is overwritten
// even when the result is false.
bool ParseNumber(const QString& text, qint64& value)
{
    bool ok = false;
    value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                      : text.toLongLong(&ok, 10);
    return ok && value >= 0;
}

constexpr char kNext[] = "next=";
constexpr char kFree[] = "free=";

}  // namespace

// On false, some fields may already hold new values, so the option must not be used then.
bool SerialOption::parse(const QString& text, QString& error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    qint64 address = 0;
    if (parts.size() < 2 || !ParseNumber(parts[0], address) || address > 0xFFFFFF || !ParseNumber(parts[1], First)) {
        error = QStringLiteral("--serial needs ADDR:FIRST[:FORMAT] (ADDR in the EEPROM, decimal or 0x..; FIRST "
                               "a decimal number), not '%1'")
                    .arg(text);
        return false;
    }
    Address = static_cast<uint32_t>(address);
    // The format may itself contain a colon, so the rest is joined again: "16:1:ascii:6" gives
    // "ascii:6".
    const QString format = parts.mid(2).join(QLatin1Char(':'));
    if (format.isEmpty() || format == QLatin1String("u32le")) {
        Kind = Format::U32Le;
    } else if (format == QLatin1String("u16le")) {
        Kind = Format::U16Le;
    } else if (format == QLatin1String("u32be")) {
        // Eighteen digits is the limit because largest() computes 10^N in a qint64, which 10^19
        // would overflow.
        Kind = Format::U32Be;
    } else if (format.startsWith(QLatin1String("ascii:")) && format.mid(6).toInt() >= 1 && format.mid(6).toInt() <= 18) {
        Kind = Format::Ascii;
        Digits = format.mid(6).toInt();
    } else {
        error = QStringLiteral("--serial: FORMAT is u32le, u16le, u32be or ascii:N (N digits, 1 to 18), not '%1'").arg(format);
        return false;
    }
    // Checked last, since largest() depends on Kind and Digits: 70000 is refused for u16le, whose
    // limit is 65535.
    if (First > largest()) {
        error = QStringLiteral("--serial: %1 does not fit in %2").arg(First).arg(format.isEmpty() ? QStringLiteral("u32le") : format);
        return false;
    }
    return true;
}

int SerialOption::size() const
{
    switch (Kind) {
    case Format::U16Le:
        return 2;
    case Format::Ascii:
        return Digits;
    default:
        return 4;
    }
}

qint64 SerialOption::largest() const
{
    switch (Kind) {
    case Format::U16Le:
        return 0xFFFF;
    case Format::Ascii:
    {
        qint64 n = 1;
        for (int i = 0; i < Digits; ++i)
            n *= 10;
        return n - 1;
    }
    default:
        return 0xFFFFFFFFLL;
    }
}

// Expects a number no greater than largest(); higher bits would be cut off, and extra ASCII digits
// would make the result longer than size().
QByteArray SerialOption::bytes(qint64 number) const
{
    if (Kind == Format::Ascii)
        return QByteArray::number(number).rightJustified(Digits, '0');
    QByteArray out(size(), '\0');
    for (int i = 0; i < size(); ++i) {
        // Byte i takes bits from the low end, or from the high end for U32Be: 258 becomes 02 01 00
        // 00 in U32Le and 00 00 01 02 in U32Be.
        const int shift = 8 * (Kind == Format::U32Be ? size() - 1 - i : i);
        out[i] = static_cast<char>((number >> shift) & 0xFF);
    }
    return out;
}

QString SerialNumbers::DefaultFile()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME counts as unset; otherwise the file would depend on the current
    // directory.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/kavrito/serial-numbers");
}

bool SerialNumbers::open(const QString& file, qint64 first, qint64 largest, QString& error, QString& note)
{
    File = file;
    Largest = largest;
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The lock is kept in a member so that it outlasts open(): two processes working from the same
    // file would hand out the same numbers.
    Lock = std::make_unique<QLockFile>(file + QStringLiteral(".lock"));
    if (!Lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString app;
        Lock->getLockInfo(&pid, &host, &app);
        error = Lock->error() == QLockFile::LockFailedError
                    ? QStringLiteral("%1 is in use by another kavrito-cli (process %2)").arg(file).arg(pid)
                    : QStringLiteral("cannot lock %1").arg(file);
        return false;
    }
    NextUntaken = NextUnused = first;
    QFile state(file);
    // No file yet means a first run: numbering starts at `first`, and the file appears with the
    // first successful use().
    if (!state.exists())
        return true;
    if (!state.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(file, state.errorString());
        return false;
    }
    bool haveNext = false;
    const QList<QByteArray> lines = state.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String(kNext))) {
            haveNext = ParseNumber(line.mid(5), NextUnused);
        } else if (line.startsWith(QLatin1String(kFree))) {
            for (const QString& n : line.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                qint64 value = 0;
                if (!ParseNumber(n.trimmed(), value)) {
                    // save() writes the next= line before this one, so a bad entry here makes
                    // open() fail rather than lose unused numbers.
                    haveNext = false;
                    break;
                }
                Free.insert(value);
            }
        }
    }
    if (!haveNext) {
        error = QStringLiteral("%1 is not a serial number file (no '%2N' line); name another with --serial-file")
                    .arg(file, QLatin1String(kNext));
        return false;
    }
    NextUntaken = NextUnused;
    // The counter will reach numbers from NextUnused upward by itself; left in Free, they would be
    // handed out twice.
    std::erase_if(Free, [&](qint64 n) { return n >= NextUnused; });
    // Mirrors the order of take(): with next=12 and free=7,9 the run continues at 7, then 9, then
    // 12.
    const qint64 continuing = Free.empty() ? NextUnused : *Free.begin();
    if (continuing != first)
        note = QStringLiteral("serial numbers continue at %1 as %2 says, not at %3").arg(continuing).arg(file).arg(first);
    return true;
}

// Reuses the lowest free number before advancing the counter, and returns -1 when neither has one
// left. The number stays in Held until use() or giveBack().
qint64 SerialNumbers::take()
{
    const std::lock_guard lock(Mutex);
    qint64 n = -1;
    if (!Free.empty()) {
        n = *Free.begin();
        Free.erase(Free.begin());
    } else if (NextUntaken <= Largest) {
        n = NextUntaken++;
    }
    if (n >= 0)
        Held.insert(n);
    return n;
}

void SerialNumbers::giveBack(qint64 number)
{
    const std::lock_guard lock(Mutex);
    // Only a held number returns to Free, so a repeated call, or one after use(), changes nothing.
    if (Held.erase(number))
        Free.insert(number);
}

bool SerialNumbers::use(qint64 number, QString& error)
{
    const std::lock_guard lock(Mutex);
    Held.erase(number);
    // Numbers may be used out of order, so the counter must never move back.
    NextUnused = std::max(NextUnused, number + 1);
    return save(error);
}

// Takes no lock itself; use() calls it with Mutex held.
bool SerialNumbers::save(QString& error)
{
    // Numbers below the next one that no board has used: the ones free now
    // and the ones other boards hold (a kill now leaves them unused).
    std::set<qint64> below;
    // If 5, 6 and 7 are taken and only 6 is used, NextUnused is 7: 5 is saved as free, while 7 is
    // left out because next=7 already covers it.
    for (const std::set<qint64>* set : {&Free, &Held})
        below.insert(set->begin(), set->lower_bound(NextUnused));
    QStringList unused;
    for (qint64 n : below)
        unused << QString::number(n);
    const QByteArray text = QStringLiteral("# kavrito-cli serial numbers: the next one, and unused ones below it\n%1%2\n%3%4\n")
                                .arg(QLatin1String(kNext))
                                .arg(NextUnused)
                                .arg(QLatin1String(kFree), unused.join(QLatin1Char(',')))
                                .toUtf8();
    // QSaveFile replaces the old file only on commit(), so a failed write leaves the previous
    // state intact.
    QSaveFile file(File);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    error = QStringLiteral("cannot write %1: %2").arg(File, file.errorString());
    return false;
}
