// The answers the link reads: the identify reply and every acknowledgement
// and read-back of the transfer commands come from the fuzz input, played by
// a peer on a real pseudo-terminal. When the input runs out the peer hangs
// up, so a run never waits out a time-out.
//
// Input: byte 0 picks the target, byte 1 the commands to run; the rest is
// the byte stream the board sends, in order.

#include "FuzzSupport.h"

#include "Errors.h"
#include "Session.h"
#include "bootloader/OstrelBootloader.h"
#include "memory/MemoryBuffers.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The far end of the line: sends `reply` while draining what the link
// writes, then hangs up once the link has taken every byte.
class ReplayPeer {
public:
    ReplayPeer(int master, const QString& slave, QByteArray reply)
        : Master(master), Reply(std::move(reply)), Watch(::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY))
    {
        Thread = std::thread([this] { run(); });
    }
    ~ReplayPeer()
    {
        Stop = true;
        Thread.join();
        if (Watch >= 0)
            ::close(Watch);
    }

private:
    void run()
    {
        qsizetype sent = 0;
        int idle = 0;
        char sink[4096];
        while (!Stop) {
            pollfd p{Master, static_cast<short>(POLLIN | (sent < Reply.size() ? POLLOUT : 0)), 0};
            ::poll(&p, 1, 2);
            if (p.revents & POLLIN) {
                if (::read(Master, sink, sizeof sink) > 0)
                    idle = 0;
            }
            if ((p.revents & POLLOUT) && sent < Reply.size()) {
                const ssize_t n = ::write(Master, Reply.constData() + sent, static_cast<size_t>(Reply.size() - sent));
                if (n > 0)
                    sent += n;
            }
            if (sent < Reply.size())
                continue;
            // Everything sent: hang up once the link has read it all and
            // has gone quiet.
            int queued = 0;
            if (Watch >= 0 && ::ioctl(Watch, FIONREAD, &queued) == 0 && queued > 0) {
                idle = 0;
                continue;
            }
            if (++idle >= 3)
                break;
        }
        ::close(Master);
    }

    int Master;
    QByteArray Reply;
    int Watch;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

QString ImagePath(bool flash)
{
    static QTemporaryDir dir;
    return dir.filePath(flash ? QStringLiteral("image.hex") : QStringLiteral("image.eep"));
}

// One page of data in the middle of the application area and one at the
// start of the EEPROM, so that every command sends and reads a page.
void LoadImages(Session& s)
{
    const TMicroModul& m = s.CurrentModul;
    auto write = [](const QString& path, uint32_t address, int count) {
        QByteArray text;
        text += QByteArray(":02000004") + QByteArray::number((address >> 16) & 0xFFFF, 16).rightJustified(4, '0') +
                "00\n";  // checksums are not checked
        for (int i = 0; i < count; i += 16) {
            const uint32_t a = (address + static_cast<uint32_t>(i)) & 0xFFFF;
            text += ":10" + QByteArray::number(a, 16).rightJustified(4, '0') + "00" +
                    QByteArray("0123456789ABCDEF0123456789ABCDEF") + "00\n";
        }
        text += ":00000001FF\n";
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text);
    };
    write(ImagePath(true), static_cast<uint32_t>(m.FlashStartAdress + m.FlashPageSize * 2), m.FlashPageSize);
    write(ImagePath(false), 0, m.EepromPageSize);
    s.FlashFile = ImagePath(true);
    s.EepromFile = ImagePath(false);
    LoadMemoryFiles(s, true, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EnsureApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int row = data[0] % kModulCount;
    const uint8_t steps = data[1];
    const QByteArray reply(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        return 0;
    }
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    RecordingSink main;
    RecordingSink debug;
    Session s;
    s.Log.Main = &main;
    s.Log.Debug = &debug;
    SelectModul(s.CurrentModul, row);
    LoadImages(s);
    FUZZ_CHECK(s.FlashStatus == MemoryStatus::Loaded && s.EepromStatus == MemoryStatus::Loaded);
    s.ComPortName = slave;

    tOstrelBootloader link(s);
    if (!link.OpenPort()) {
        ::close(master);
        return 0;
    }
    {
        ReplayPeer peer(master, slave, reply);
        const TMicroModul& m = s.CurrentModul;
        const QString expected = m.BootloaderIdentifier.toUpper();
        const int identified = link.Identify(expected, 0);
        FUZZ_CHECK(identified >= 0 && identified <= 2);
        // Each bit of `steps` runs one command; they run on after a failure,
        // as a later job on the same link would.
        try {
            if (steps & 0x01)
                link.EraseFlash(m);
            if (steps & 0x02)
                link.ProgramFlash(m, s.FlashBuffer);
            if (steps & 0x04) {
                const bool ok = link.VerifyFlash(m, s.FlashBuffer);
                FUZZ_CHECK(!ok || link.VerifyErrorText.isEmpty());
            }
            if (steps & 0x08)
                link.EraseEeprom(m);
            if (steps & 0x10)
                link.ProgramEeprom(m, s.EepromBuffer);
            if (steps & 0x20) {
                const bool ok = link.VerifyEeprom(m, s.EepromBuffer);
                FUZZ_CHECK(!ok || link.VerifyErrorText.isEmpty());
            }
            if (steps & 0x40)
                link.StartApplication();
        } catch (const KavritoError&) {
            std::abort();  // the images are well formed; nothing may throw
        }
        link.ClosePort();
    }
    FUZZ_CHECK(!link.Connected());
    return 0;
}
