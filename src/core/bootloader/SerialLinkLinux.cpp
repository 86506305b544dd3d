// The Linux part of the serial link: descriptors, poll, the driver's
// low-latency mode, the adapter's latency timer in sysfs, and the explanation
// of a port that would not open (permission, lock files, /proc).

#include "bootloader/SerialLinkPlatform.h"

#ifdef Q_OS_LINUX

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <grp.h>
#include <linux/serial.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Where lock files of serial ports live, in the order Qt's serial port looks
// for a place to put its own.
const char* const kLockFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                    "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

QString Below(const QString& root, const QString& path)
{
    return QDir::cleanPath(root + QLatin1Char('/') + path);
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The command name of a process ("ModemManager"), empty when it is gone.
QString ProcessName(const QString& root, qint64 pid)
{
    QFile comm(Below(root, QStringLiteral("/proc/%1/comm").arg(pid)));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The process id in a lock file: Qt's and most tools' text form ("4711\n..."),
// or the old binary form of four bytes.
qint64 LockFilePid(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray content = f.read(64);
    bool ok = false;
    const qint64 pid = content.split('\n').value(0).trimmed().toLongLong(&ok);
    if (ok)
        return pid;
    if (content.size() == 4) {
        int32_t binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        return binary;
    }
    return 0;
}

// The names a port's lock file can have: Qt names it after the path it was
// given below /dev ("pts/7" becomes "LCK..pts_7"), other tools after the
// device itself.
QStringList LockNames(const QString& portName, const QString& device)
{
    QStringList names;
    for (QString n : {portName, device, QFileInfo(device).canonicalFilePath()}) {
        if (n.startsWith(QLatin1String("/dev/")))
            n = n.mid(5);
        if (n.isEmpty())
            continue;
        n.replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString name = QStringLiteral("LCK..") + n;
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QString HolderText(const SerialPlatform::PortHolder& h)
{
    QString where = QStringLiteral("process %1").arg(h.Pid);
    if (!h.LockFile.isEmpty())
        where += QStringLiteral(", lock file %1").arg(h.LockFile);
    return h.Name.isEmpty() ? where : QStringLiteral("%1 (%2)").arg(h.Name, where);
}

// What to do about a known holder: a program known to grab serial adapters,
// or another Kavrito.
QString KnownRemedy(const QString& name)
{
    if (name == QLatin1String("ModemManager"))
        return QStringLiteral("ModemManager probes every new serial device for a modem: wait a few seconds after "
                              "plugging the board in, or stop it with 'sudo systemctl stop ModemManager'; Kavrito's "
                              "udev rules tell it to leave these boards alone");
    if (name == QLatin1String("brltty"))
        return QStringLiteral("brltty takes USB serial adapters (CH340/CH341, CP210x, FTDI) for braille displays, "
                              "and their port disappears: remove it with 'sudo apt remove brltty' (or disable it with "
                              "'sudo systemctl mask brltty-udev.service') and plug the adapter in again");
    // Another Kavrito opens a port only for a job of its own: ending it
    // would leave the board with half an image.
    if (name == QLatin1String("kavrito"))
        return QStringLiteral("that Kavrito window is programming the board: wait for its job to end, or stop the "
                              "job in that window, then try again");
    if (name == QLatin1String("kavrito-cli"))
        return QStringLiteral("that kavrito-cli is programming the board: wait for its job to end, or stop it "
                              "there with Ctrl+C, then try again");
    return {};
}

// The programs known to grab serial adapters.
const char* const kKnownHolders[] = {"ModemManager", "brltty"};

// The process ids below `root`/proc.
QList<qint64> ProcessIds(const QString& root)
{
    QList<qint64> pids;
    const QDir proc(Below(root, QStringLiteral("/proc")));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && pid != ::getpid())
            pids << pid;
    }
    return pids;
}

// True when a process named `name` runs. Its /proc/<pid>/comm is readable by
// everyone, even where its open files are not.
bool ProcessRuns(const QString& root, const QString& name)
{
    const QList<qint64> pids = ProcessIds(root);
    return std::any_of(pids.cbegin(), pids.cend(), [&](qint64 pid) { return ProcessName(root, pid) == name; });
}

// The known holders that run where their open files cannot be looked into
// (root's ModemManager and brltty, seen by a normal user).
QStringList UnseenKnownHolders(const QString& root)
{
    QStringList names;
    for (qint64 pid : ProcessIds(root)) {
        const QString name = ProcessName(root, pid);
        const bool known = std::any_of(std::begin(kKnownHolders), std::end(kKnownHolders),
                                       [&](const char* k) { return name == QLatin1String(k); });
        if (!known || names.contains(name))
            continue;
        const QFileInfo fds(Below(root, QStringLiteral("/proc/%1/fd").arg(pid)));
        if (!fds.isDir() || !fds.isReadable() || !fds.isExecutable())
            names << name;
    }
    return names;
}

// The tty a port name leads to ("ttyUSB0"), through a symbolic link such as
// a /dev/serial/by-id/ name.
QString TtyName(const QString& root, const QString& portName)
{
    const QString device = Below(root, SerialPlatform::DevicePath(portName));
    const QString real = QFileInfo(device).canonicalFilePath();
    return QFileInfo(real.isEmpty() ? device : real).fileName();
}

// Whether the character device `rdev` belongs to a tty driver, by the
// drivers' majors and minors in `root`/proc/tty/drivers ("pty_slave
// /dev/pts 136 0-1048575 pty:slave"); true when that cannot be read.
bool IsTtyDevice(const QString& root, dev_t rdev)
{
    QFile drivers(Below(root, QStringLiteral("/proc/tty/drivers")));
    if (!drivers.open(QIODevice::ReadOnly))
        return true;
    const unsigned maj = major(rdev);
    const unsigned min = minor(rdev);
    for (const QByteArray& line : drivers.readAll().split('\n')) {
        // The name may hold blanks; the major and the minors stand before the type.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4 || fields[fields.size() - 3].toUInt() != maj)
            continue;
        const QList<QByteArray> range = fields[fields.size() - 2].split('-');
        bool first = false;
        bool last = false;
        const unsigned from = range.value(0).toUInt(&first);
        const unsigned to = range.size() > 1 ? range.value(1).toUInt(&last) : from;
        if (first && (range.size() == 1 || last) && min >= from && min <= to)
            return true;
    }
    return false;
}

// Why `device` cannot be a serial port at all, in one line: a regular file, a
// folder, a FIFO, /dev/null; empty when it may be one (a terminal, or no such
// path).
QString NotASerialPort(const QString& root, const QString& device)
{
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return {};
    const char* kind = nullptr;
    if (S_ISREG(info.st_mode))
        kind = "a regular file";
    else if (S_ISDIR(info.st_mode))
        kind = "a directory";
    else if (S_ISFIFO(info.st_mode))
        kind = "a FIFO (named pipe)";
    else if (S_ISSOCK(info.st_mode))
        kind = "a socket";
    else if (S_ISBLK(info.st_mode))
        kind = "a block device";
    if (kind)
        return QStringLiteral("%1 is %2, not a serial port").arg(device, QLatin1String(kind));
    if (S_ISCHR(info.st_mode) && !IsTtyDevice(root, info.st_rdev))
        return QStringLiteral("%1 is not a serial port (a character device without a terminal)").arg(device);
    return {};
}

}  // namespace

namespace SerialPlatform {

QString DevicePath(const QString& portName)
{
    if (!portName.startsWith(QLatin1Char('/')))
        return QStringLiteral("/dev/") + portName;
    return portName;
}

int64_t WriteNow(intptr_t handle, const uint8_t* data, int64_t count)
{
    ssize_t n = 0;
    do {
        n = ::write(static_cast<int>(handle), data, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    return n;
}

bool HungUp(intptr_t handle)
{
    pollfd pfd{static_cast<int>(handle), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool HasLatencyTimer(const QString& root, const QString& portName)
{
    const QString tty = TtyName(root, portName);
    if (!tty.startsWith(QLatin1String("ttyUSB")))
        return false;
    const QString driver = QFileInfo(Below(root, QStringLiteral("/sys/class/tty/%1/device/driver").arg(tty))).canonicalFilePath();
    return QFileInfo(driver).fileName() == QLatin1String("ftdi_sio");
}

QString RequestLowLatency(intptr_t handle, int& flagsBefore)
{
    flagsBefore = -1;
    serial_struct serial{};
    if (::ioctl(static_cast<int>(handle), TIOCGSERIAL, &serial) != 0) {
        // No serial driver settings: a pseudo-terminal, nothing to lower.
        if (errno == ENOTTY || errno == EINVAL)
            return {};
        return QStringLiteral("Low-latency mode not available: %1").arg(ErrnoText(errno));
    }
    flagsBefore = serial.flags;
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0)
        return {};
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(static_cast<int>(handle), TIOCSSERIAL, &serial) != 0)
        return QStringLiteral("Low-latency mode refused by the driver: %1").arg(ErrnoText(errno));
    return {};
}

void RestoreSerialFlags(intptr_t handle, int flags)
{
    serial_struct serial{};
    if (flags < 0 || ::ioctl(static_cast<int>(handle), TIOCGSERIAL, &serial) != 0 || serial.flags == flags)
        return;
    serial.flags = flags;
    (void)::ioctl(static_cast<int>(handle), TIOCSSERIAL, &serial);
}

bool TouchAt1200(const QString& portName)
{
    const int fd = ::open(QFile::encodeName(DevicePath(portName)).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfsetspeed(&tio, B1200);
        (void)::tcsetattr(fd, TCSANOW, &tio);
    }
    // A pseudo-terminal has no DTR; the speed alone tells the board there.
    const int dtr = TIOCM_DTR;
    (void)::ioctl(fd, TIOCMBIC, &dtr);
    ::close(fd);
    return true;
}

QString DeviceIdentity(const QString& portName)
{
    struct stat info {};
    if (::stat(QFile::encodeName(DevicePath(portName)).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return {};
    return QString::number(static_cast<quint64>(info.st_rdev));
}

QString LatencyTimerNote(const QString& root, const QString& portName)
{
    // A name like /dev/serial/by-id/... leads to the tty it stands for.
    const QString tty = TtyName(root, portName);
    const QString sysfs = QStringLiteral("/sys/class/tty/%1/device/latency_timer").arg(tty);
    QFile timer(Below(root, sysfs));
    if (!timer.open(QIODevice::ReadOnly))
        return {};
    bool ok = false;
    const int ms = timer.readAll().trimmed().toInt(&ok);
    if (!ok || ms <= 1)
        return {};
    return QStringLiteral("Latency timer of %1: %2 ms, so each answer of the board may wait that long. Lower it "
                          "with: echo 1 | sudo tee %3 (Kavrito's udev rules do that when the adapter is plugged in)")
        .arg(tty)
        .arg(ms)
        .arg(sysfs);
}

QList<PortHolder> PortHolders(const QString& root, const QString& portName)
{
    QList<PortHolder> holders;
    const QString device = DevicePath(portName);

    for (const char* folder : kLockFolders) {
        for (const QString& name : LockNames(portName, device)) {
            const QString lock = Below(root, QString::fromLatin1(folder) + QLatin1Char('/') + name);
            if (!QFileInfo::exists(lock))
                continue;
            const qint64 pid = LockFilePid(lock);
            const bool known = std::any_of(holders.cbegin(), holders.cend(), [pid](const PortHolder& h) { return h.Pid == pid; });
            // /var/lock is /run/lock on most systems: one holder, one line.
            if (pid > 0 && pid != ::getpid() && !known && QFileInfo::exists(Below(root, QStringLiteral("/proc/%1").arg(pid))))
                holders.append({pid, ProcessName(root, pid), lock});
        }
    }

    struct stat target {};
    if (::stat(QFile::encodeName(device).constData(), &target) != 0 || !S_ISCHR(target.st_mode))
        return holders;
    for (const qint64 pid : ProcessIds(root)) {
        if (std::any_of(holders.cbegin(), holders.cend(), [pid](const PortHolder& h) { return h.Pid == pid; }))
            continue;
        const QDir fds(Below(root, QStringLiteral("/proc/%1/fd").arg(pid)));
        // Other users' processes cannot be looked into without root.
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat open {};
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &open) == 0 && S_ISCHR(open.st_mode)
                && open.st_rdev == target.st_rdev) {
                holders.append({pid, ProcessName(root, pid), QString()});
                break;
            }
        }
    }
    return holders;
}

QStringList ExplainOpenFailure(const QString& portName, bool permissionError, const QString& root)
{
    const QString device = DevicePath(portName);
    // No permission or holder makes a file or /dev/null a serial port.
    if (const QString notAPort = NotASerialPort(root, device); !notAPort.isEmpty())
        return {notAPort};
    if (!permissionError) {
        // brltty makes an adapter's port disappear; other failures say
        // enough with the open error alone.
        if (QFileInfo::exists(device) || !ProcessRuns(root, QStringLiteral("brltty")))
            return {};
        return {QStringLiteral("Port %1 not found; brltty is running and may have taken the adapter: %2")
                    .arg(device, KnownRemedy(QStringLiteral("brltty")))};
    }
    const QString hint = PermissionHint(device);
    if (!hint.isEmpty()) {
        struct stat info {};
        const group* g = ::stat(QFile::encodeName(device).constData(), &info) == 0 && info.st_gid != 0
                             ? ::getgrgid(info.st_gid)
                             : nullptr;
        if (g)
            return {hint + QStringLiteral(": sudo usermod -aG %1 $USER").arg(QString::fromLocal8Bit(g->gr_name))};
        return {hint + QStringLiteral("; Kavrito's udev rules give it to the user at the desk (see the README)")};
    }
    const QList<PortHolder> holders = PortHolders(root, portName);
    if (holders.isEmpty()) {
        // Root's ModemManager or brltty may hold it where a normal user
        // cannot look; that they run makes them the likely holders.
        QStringList likely;
        for (const QString& name : UnseenKnownHolders(root))
            likely << QStringLiteral("%1 is running and is likely the one: %2").arg(name, KnownRemedy(name));
        if (!likely.isEmpty())
            return {QStringLiteral("Port %1 is in use or locked by a program that cannot be seen from this user; %2")
                        .arg(device, likely.join(QStringLiteral("; ")))};
        return {QStringLiteral("Port %1 is in use or locked, but no program that holds it could be found; "
                               "'sudo fuser -v %1' lists every program that has it open")
                    .arg(device)};
    }
    QStringList names;
    QStringList remedies;
    for (const PortHolder& h : holders) {
        names << HolderText(h);
        const QString remedy = KnownRemedy(h.Name);
        if (!remedy.isEmpty() && !remedies.contains(remedy))
            remedies << remedy;
    }
    if (remedies.isEmpty())
        remedies << QStringLiteral("close that program (or end it with 'kill %1') and try again").arg(holders.first().Pid);
    return {QStringLiteral("Port %1 is in use by %2: %3").arg(device, names.join(QStringLiteral("; ")),
                                                              remedies.join(QStringLiteral("; ")))};
}

}  // namespace SerialPlatform

QString PermissionHint(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    struct stat info {};
    QString group;
    if (::stat(path.constData(), &info) == 0) {
        if (const struct group* g = ::getgrgid(info.st_gid))
            group = QString::fromLocal8Bit(g->gr_name);
    }
    if (group.isEmpty() || info.st_gid == 0)
        return QStringLiteral("Permission denied for %1: the device needs read and write access for your user")
            .arg(device);
    return QStringLiteral("Permission denied for %1: add your user to the group '%2' (the group that owns the "
                          "device) and log in again")
        .arg(device, group);
}

#endif  // Q_OS_LINUX
