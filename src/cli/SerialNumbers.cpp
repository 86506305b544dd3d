#include "SerialNumbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr char kHeld[] = "held=";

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

namespace {

// The process-wide lock of every pool. A record lock belongs to the process,
// not to a descriptor, so it keeps out other programs only: the threads of
// this one (and any second SerialNumbers of it) take turns here first.
std::mutex& PoolMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Who holds a number, for the file and for the person who reads it:
// "host:pid", the host without the file's separators.
QString HolderName()
{
    QString host = QSysInfo::machineHostName();
    for (QChar& c : host) {
        if (c == QLatin1Char(',') || c == QLatin1Char('@') || c.isSpace())
            c = QLatin1Char('_');
    }
    return QStringLiteral("%1:%2").arg(host.isEmpty() ? QStringLiteral("localhost") : host).arg(::getpid());
}

// A holder on this machine whose process has ended (another machine's cannot
// be told; a reused process number looks alive, which only keeps a number
// out of use).
bool EndedHere(const QString& holder, const QString& me)
{
    bool ok = false;
    const qint64 pid = holder.section(QLatin1Char(':'), -1).toLongLong(&ok);
    return ok && pid > 0 && holder.section(QLatin1Char(':'), 0, -2) == me.section(QLatin1Char(':'), 0, -2) && holder != me &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The file by its real path: a link, a relative path and the real path are
// one pool, and a write replaces the real file, never the link. A link to a
// file not made yet leads to where the file will be.
QString PoolPath(const QString& file, QString& error)
{
    QString path = QFileInfo(file).absoluteFilePath();
    for (int hops = 0; !QFileInfo::exists(path) && QFileInfo(path).isSymLink(); ++hops) {
        if (hops == 40) {
            error = QStringLiteral("%1: too many symbolic links").arg(file);
            return {};
        }
        path = QFileInfo(path).symLinkTarget();
    }
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
        return {};
    }
    return QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/') + info.fileName();
}

bool ParsePool(const QByteArray& text, SerialPool& pool)
{
    bool haveNext = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString values = line.mid(5);
        if (line.startsWith(QLatin1String(kNext))) {
            haveNext = ParseNumber(values, pool.Next);
            if (!haveNext)
                return false;
        } else if (line.startsWith(QLatin1String(kFree)) || line.startsWith(QLatin1String(kHeld))) {
            const bool held = line.startsWith(QLatin1String(kHeld));
            for (const QString& entry : values.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                qint64 n = 0;
                if (!ParseNumber(entry.section(QLatin1Char('@'), 0, 0).trimmed(), n))
                    return false;
                if (held)
                    pool.Held[n] = entry.section(QLatin1Char('@'), 1).trimmed();
                else
                    pool.Free.insert(n);
            }
        }
    }
    std::erase_if(pool.Free, [&](qint64 n) { return n >= pool.Next || pool.Held.count(n) > 0; });
    return haveNext;
}

QByteArray FormatPool(const SerialPool& pool)
{
    QStringList free;
    for (qint64 n : pool.Free)
        free << QString::number(n);
    QStringList held;
    for (const auto& [n, holder] : pool.Held)
        held << QStringLiteral("%1@%2").arg(n).arg(holder);
    // The held line only while boards hold numbers: otherwise the file is
    // as it has always been.
    QString text = QStringLiteral("# kavrito-cli serial numbers: the next one, and unused ones below it\n%1%2\n%3%4\n")
                       .arg(QLatin1String(kNext))
                       .arg(pool.Next)
                       .arg(QLatin1String(kFree), free.join(QLatin1Char(',')));
    if (!held.isEmpty())
        text += QLatin1String(kHeld) + held.join(QLatin1Char(',')) + QLatin1Char('\n');
    return text.toUtf8();
}

// The lowest number that no board has used and none holds.
qint64 Lowest(const SerialPool& pool)
{
    for (qint64 n : pool.Free) {
        if (!pool.Held.count(n))
            return n;
    }
    qint64 n = pool.Next;
    while (pool.Held.count(n))
        ++n;
    return n;
}

void Release(SerialPool& pool, qint64 n)
{
    pool.Held.erase(n);
    if (n < pool.Next)
        pool.Free.insert(n);
}

void MarkUsed(SerialPool& pool, qint64 n)
{
    pool.Held.erase(n);
    pool.Free.erase(n);
    // The numbers skipped on the way up are held by other boards; those that
    // are no longer held are free.
    for (qint64 k = pool.Next; k < n; ++k) {
        if (!pool.Held.count(k))
            pool.Free.insert(k);
    }
    pool.Next = std::max(pool.Next, n + 1);
}

// Locks the file itself with a record lock (fcntl, which NFS carries to its
// server, so programs on other machines take turns too), not a lock file
// beside it: one file to share, copy and keep. A write puts a new file in
// place by rename, so a program that waited for the lock may get it on the
// file that was replaced: it checks that its descriptor is still the file
// under the name and opens the name again when not. The writer renames as
// its last step before it lets go, so whoever locks the new file early
// finds it whole. The descriptor is -1 with the reason in `error`.
int LockPool(const QByteArray& path, QString& error)
{
    for (;;) {
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            error = QStringLiteral("cannot open %1 for writing: %2").arg(QFile::decodeName(path), qt_error_string(errno));
            return -1;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET; // l_len 0: the whole file
        int locked = -1;
        do
            locked = ::fcntl(fd, F_SETLKW, &lock);
        while (locked < 0 && errno == EINTR);
        const int lockError = errno;
        struct stat held {};
        struct stat named {};
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
        if (locked < 0 && lockError != ESTALE) {
            error = QStringLiteral("cannot lock %1: %2").arg(QFile::decodeName(path), qt_error_string(lockError));
            return -1;
        }
    }
}

bool ReadAll(int fd, QByteArray& text)
{
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, n);
        at += n;
    }
}

bool WriteAll(int fd, const QByteArray& text)
{
    for (qsizetype at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + at, static_cast<size_t>(text.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// Writes `text` to a new file in the same folder, on the disk before it
// takes the name: by rename over the old file (`mode` its permissions, so a
// shared folder's group keeps writing), or for a file that is not there yet
// by link, which fails when another program made it first (then its file
// stands, and so does this one's success).
bool PutPoolFile(const QString& path, const QByteArray& text, int mode, bool replace, QString& error)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp;
    int fd = -1;
    while (fd < 0) {
        temp = dir + "/." + QFile::encodeName(info.fileName()) + '.' + QByteArray::number(::getpid()) + '.' +
               QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".new";
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            error = QStringLiteral("cannot write %1: %2").arg(path, qt_error_string(errno));
            return false;
        }
    }
    if (replace)
        ::fchmod(fd, static_cast<mode_t>(mode)); // best effort: the numbers matter more than the mode
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) { // NFS reports a failed write at the latest here
        ok = false;
        failure = errno;
    }
    if (ok) {
        ok = replace ? ::rename(temp.constData(), target.constData()) == 0
                     : ::link(temp.constData(), target.constData()) == 0 || errno == EEXIST;
        failure = errno;
    }
    if (!ok || !replace)
        ::unlink(temp.constData());
    if (!ok) {
        error = QStringLiteral("cannot write %1: %2").arg(path, qt_error_string(failure));
        return false;
    }
    // The new name on the disk too; a folder that cannot be synced (some
    // file systems refuse) has the file all the same.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

SerialNumbers::~SerialNumbers()
{
    const std::lock_guard lock(PoolMutex());
    if (File.isEmpty() || (Unrecorded.empty() && Unreturned.empty()))
        return;
    QString error;
    update([](SerialPool&, QString&) { return true; }, error);
}

bool SerialNumbers::update(const std::function<bool(SerialPool&, QString&)>& change, QString& error)
{
    const QByteArray path = QFile::encodeName(File);
    const int fd = LockPool(path, error);
    if (fd < 0)
        return false;
    // Closing the descriptor lets go of the lock; nothing else of this
    // process opens the file meanwhile (that, too, would let go of it).
    const auto unlock = qScopeGuard([fd] { ::close(fd); });
    QByteArray text;
    if (!ReadAll(fd, text)) {
        error = QStringLiteral("cannot read %1: %2").arg(File, qt_error_string(errno));
        return false;
    }
    SerialPool pool;
    if (!ParsePool(text, pool)) {
        error = QStringLiteral("%1 is not a serial number file (no '%2N' line); name another with --serial-file")
                    .arg(File, QLatin1String(kNext));
        return false;
    }
    const auto mine = [&](qint64 n) {
        const auto held = pool.Held.find(n);
        return held != pool.Held.end() && held->second == Holder;
    };
    for (qint64 n : Unreturned) {
        if (mine(n))
            Release(pool, n);
    }
    for (qint64 n : Unrecorded) {
        if (mine(n))
            MarkUsed(pool, n);
    }
    struct stat st {};
    if (!change(pool, error) || ::fstat(fd, &st) != 0 ||
        !PutPoolFile(File, FormatPool(pool), static_cast<int>(st.st_mode & 07777), true, error))
        return false;
    Unreturned.clear();
    Unrecorded.clear();
    return true;
}

bool SerialNumbers::open(const QString& file, qint64 first, qint64 largest, QString& error, QStringList& notes)
{
    const std::lock_guard lock(PoolMutex());
    File = PoolPath(file, error);
    if (File.isEmpty())
        return false;
    Largest = largest;
    Holder = HolderName();
    if (!QFileInfo::exists(File)) {
        SerialPool fresh;
        fresh.Next = first;
        if (!PutPoolFile(File, FormatPool(fresh), 0, false, error))
            return false;
    }
    // One write before the first board: a file that cannot be written, or
    // whose next number does not fit, stops the bench before it starts.
    qint64 lowest = -1;
    QStringList left;
    const bool written = update(
        [&](const SerialPool& pool, QString& why) {
            lowest = Lowest(pool);
            if (lowest > Largest) {
                why = QStringLiteral("%1: the next serial number, %2, does not fit in the format (%3 is the largest)")
                          .arg(File)
                          .arg(lowest)
                          .arg(Largest);
                return false;
            }
            for (const auto& [n, holder] : pool.Held) {
                if (EndedHere(holder, Holder))
                    left << QString::number(n);
            }
            return true;
        },
        error);
    if (!written)
        return false;
    if (lowest != first)
        notes << QStringLiteral("serial numbers continue at %1 as %2 says, not at %3").arg(lowest).arg(File).arg(first);
    if (!left.isEmpty())
        notes << QStringLiteral("serial numbers %1 stay out of use: a kavrito-cli on this machine that held them has ended, and a "
                                "board may carry them (to give them back, move them from held= to free= in %2)")
                     .arg(left.join(QStringLiteral(", ")), File);
    return true;
}

qint64 SerialNumbers::take(QString& error)
{
    const std::lock_guard lock(PoolMutex());
    qint64 n = -1;
    const bool written = update(
        [&](SerialPool& pool, QString& why) {
            n = Lowest(pool);
            if (n > Largest) {
                why = QStringLiteral("the serial numbers of %1 are used up (%2 is the largest of the format)").arg(File).arg(Largest);
                return false;
            }
            pool.Held[n] = Holder;
            return true;
        },
        error);
    if (!written)
        return -1;
    Mine.insert(n);
    return n;
}

bool SerialNumbers::use(qint64 number, QString& error)
{
    const std::lock_guard lock(PoolMutex());
    Mine.erase(number);
    bool held = true;
    const bool written = update(
        [&](SerialPool& pool, QString&) {
            const auto h = pool.Held.find(number);
            held = h != pool.Held.end() && h->second == Holder;
            if (held)
                MarkUsed(pool, number);
            return true;
        },
        error);
    if (!written) {
        Unrecorded.insert(number);
        return false;
    }
    if (!held) {
        // Someone changed the file under this program: the number may be
        // another board's by now.
        error = QStringLiteral("%1 no longer says serial %2 is held here; it is not recorded").arg(File).arg(number);
        return false;
    }
    return true;
}

void SerialNumbers::giveBack(qint64 number)
{
    const std::lock_guard lock(PoolMutex());
    if (!Mine.erase(number))
        return;
    QString error;
    const bool written = update(
        [&](SerialPool& pool, QString&) {
            const auto h = pool.Held.find(number);
            if (h != pool.Held.end() && h->second == Holder)
                Release(pool, number);
            return true;
        },
        error);
    if (!written)
        Unreturned.insert(number);
}
