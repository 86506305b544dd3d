// The answers the link reads: the identify reply and every acknowledgement
// and read-back of the transfer commands come from the fuzz input, played by
// a peer on a real pseudo-terminal. When the input runs out the peer hangs
// up, so a run seldom waits out a time-out.
//
// Input: byte 0 picks the target, byte 1 the commands to run (bit 7: stream
// mode); the rest is the byte stream the board sends, in order.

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
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The far end of the line. It reads the link's frames and answers each with
// as many bytes of the fuzz input as the frame asks for (256 for identify,
// one per acknowledgement, the page for a read); when the input runs out it
// sends what is left and hangs up. In stream mode it sends the whole input
// at once, whatever was asked, as a board that talks out of turn.
class ReplayPeer {
public:
    ReplayPeer(int master, const QString& slave, QByteArray reply, const TMicroModul& modul, bool stream)
        : Master(master), Reply(std::move(reply)), Modul(modul), Stream(stream),
          Watch(::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (Stream)
            Owed = Reply.size();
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
    // Bytes the frame at the front of `In` asks for; -1 while it is not
    // complete. Junk ahead of a frame is skipped.
    qsizetype takeFrame()
    {
        for (;;) {
            const qsizetype i = In.indexOf('I');
            if (i < 0) {
                In.clear();
                return -1;
            }
            In.remove(0, i);
            if (In.size() < 2)
                return -1;
            const char c = In.at(1);
            qsizetype need = 0;
            qsizetype answer = 0;
            switch (c) {
            case 'S': need = 2; answer = 256; break;
            case 'E': need = 2; answer = 1; break;
            case 'N': need = 2; answer = Modul.EraseRows(); break;
            case 'U': need = 2; answer = Modul.EepromSize; break;
            case 'A': need = 5; answer = 1; break;
            case 'g':
            case 'B':
                if (In.size() < 5)
                    return -1;
                answer = (static_cast<uint8_t>(In.at(2)) << 8) | static_cast<uint8_t>(In.at(3));
                need = c == 'B' ? 5 + answer : 5;
                if (c == 'B')
                    answer = 1;
                break;
            default:
                In.remove(0, 1);
                continue;
            }
            if (In.size() < need)
                return -1;
            In.remove(0, need);
            return answer;
        }
    }

    void run()
    {
        qsizetype sent = 0;
        char buffer[4096];
        int quiet = 0;
        while (!Stop) {
            const bool pending = sent < Owed;
            pollfd p{Master, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0};
            ::poll(&p, 1, 1);
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(Master, buffer, sizeof buffer);
                if (n > 0) {
                    In.append(buffer, n);
                    if (!Stream) {
                        for (qsizetype a = takeFrame(); a >= 0; a = takeFrame())
                            Owed = std::min(Owed + a, Reply.size() + 1);  // one past the end: out of input
                    }
                }
            }
            if ((p.revents & POLLOUT) && sent < std::min(Owed, Reply.size())) {
                const ssize_t n = ::write(Master, Reply.constData() + sent,
                                          static_cast<size_t>(std::min(Owed, Reply.size()) - sent));
                if (n > 0)
                    sent += n;
            }
            // Out of input: once the link has taken what was sent, the line goes.
            const bool exhausted = Stream ? sent == Reply.size() : Owed > Reply.size() && sent == Reply.size();
            if (!exhausted)
                continue;
            int queued = 0;
            if (Watch >= 0 && ::ioctl(Watch, FIONREAD, &queued) == 0 && queued > 0)
                continue;
            // A talkative board waits until the link has gone quiet.
            if (!Stream || ++quiet >= 20)
                break;
        }
        ::close(Master);
    }

    int Master;
    QByteArray Reply;
    TMicroModul Modul;
    bool Stream;
    int Watch;
    QByteArray In;
    qsizetype Owed = 0;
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
        ReplayPeer peer(master, slave, reply, s.CurrentModul, (steps & 0x80) != 0);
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
    // KAVRITO_FUZZ_TRACE=1 shows what a replayed input did.
    if (qEnvironmentVariableIsSet("KAVRITO_FUZZ_TRACE")) {
        for (const LogEntry& e : debug.Entries)
            std::fprintf(stderr, "%s\n", e.Text.toUtf8().constData());
    }
    return 0;
}
