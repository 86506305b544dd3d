#pragma once

// The virtual board's inner state, shared by its four source files: the
// board and its serving loop (VirtualBoard.cpp), the protocol side
// (VirtualBoardFrames.cpp: frames taken off the input and answered), the
// line side (VirtualBoardLine.cpp: the pseudo-terminal, pacing, the emulated
// adapter, writing to the line) and the application (VirtualBoardApp.cpp).
// Not for use outside src/sim.

#include "VirtualBoard.h"
#include "PortWatch.h"
#include "VirtualBoardApp.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace board_detail {

inline constexpr uint8_t kAck = 0x0D;
inline constexpr uint8_t kNak = 0x00;
inline constexpr int kReplySize = 256;
inline constexpr int kIdentifierSize = 31;
// One byte of 10 bits at 250000 bit/s.
inline constexpr int64_t kByteNs = 40000;
// A frame left incomplete this long is junk from a client that gave up.
inline constexpr int64_t kStaleFrameNs = 1000LL * 1000 * 1000;
// A client that stops reading in the middle of a long answer loses the rest.
inline constexpr int64_t kStuckWriteNs = 3000LL * 1000 * 1000;
// The last stretch before a deadline is spun, not slept: sleeps overshoot.
inline constexpr int64_t kSpinNs = 150000;
// Bytes of a paced answer handed to the line at a time.
inline constexpr size_t kTxGroup = 8;
// Payload of one full USB packet of an FTDI adapter (64 bytes less two
// status bytes): a full packet leaves at once, a partial one waits.
inline constexpr size_t kAdapterPacket = 62;

inline int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Sleeps to an absolute deadline; `precise` spins the last stretch, for the
// deadlines whose lateness the client would see.
inline void SleepUntil(int64_t deadline, bool precise)
{
    const int64_t wake = precise ? deadline - kSpinNs : deadline;
    if (NowNs() < wake) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wake / 1000000000LL);
        ts.tv_nsec = static_cast<long>(wake % 1000000000LL);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    while (NowNs() < deadline) {
    }
}

enum class Fault { None, Refuse, Drop };

}  // namespace board_detail

using namespace board_detail; // NOLINT(google-build-using-namespace): the board's own files only

struct VirtualBoard::Private {
    BoardOptions Options;
    TMicroModul Modul;
    QByteArray Identifier;  // exactly 31 bytes

    mutable std::mutex Lock;  // guards the memories, the records and the counts
    std::vector<uint8_t> Flash;
    std::vector<uint8_t> Eeprom;
    std::vector<ReceivedFrame> Frames;
    std::array<int, 128> Counts{};

    int MasterFd = -1;
    int SlaveFd = -1;
    // Slaves of lines the board has hung up or left: kept open until the
    // board stops, so that the system cannot hand their numbers to another
    // program's pseudo-terminal while a client may still open the old name.
    std::vector<int> RetiredSlaves;
    int WakeRead = -1;
    int WakeWrite = -1;
    // Wakes the serving thread to look at what was asked of it.
    void wake() const
    {
        if (WakeWrite >= 0) {
            const char c = 0;
            (void)!::write(WakeWrite, &c, 1);
        }
    }
    QString DevicePath; // guarded by Lock: the serving thread changes it when the board comes back
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> HungUp{false};
    std::atomic<int> ResetsAsked{0};
    std::atomic<bool> InBootloader{true};
    std::atomic<int> ReplugsAsked{0};
    std::atomic<int> Returns{0};
    std::atomic<int> StaleFrames{0};
    std::atomic<int> ThreadId{0};
    int ResetsDone = 0;  // serving thread only
    int ReplugsDone = 0; // serving thread only
    bool ResetLeavesBus = false; // serving thread only
    bool Started = false;
    int64_t StartNs = 0;

    // Serving state, touched by the serving thread only.
    std::vector<uint8_t> In;
    std::vector<int64_t> Arrival;  // per byte of In, realtime only
    size_t Pos = 0;
    int64_t LastArrival = 0;
    int64_t LastByteSeen = 0;
    int64_t TxBusyUntil = 0;
    int64_t LineDelay = 0;  // typical delay from a client's write to the board's read
    uint32_t Address = 0;
    // The emulated adapter: bytes it holds, when the oldest of them came and
    // when its last packet went out.
    std::vector<uint8_t> Held;
    int64_t HeldSince = 0;
    int64_t LastPacket = 0;

    // The application while it runs (serving thread): its output by the
    // clock, whether a client holds the port, the place in the garbage a
    // client at the wrong speed receives, and what the client's driver holds.
    BoardApp App;
    PortWatch AppWatch;
    // The application was started by a client's frame (not at power-up):
    // that client held the port then.
    bool AppStartedByClient = false;
    bool AppPresent = false;
    uint64_t AppGarbled = 0;
    std::vector<uint8_t> AppHost;
    int AppRecordFd = -1;
    QByteArray AppRecord;  // guarded by Lock
    std::atomic<qint64> AppSent{0};
    std::atomic<qint64> AppDropped{0};
    std::atomic<qint64> AppOverrun{0};
    std::atomic<bool> AppFinished{false};
    std::atomic<int> AppClosings{0};

    void closeLine();
    // The line goes away for its client (its name disappears, the client
    // sees a hang-up) but its number stays taken until closeLine().
    void retireLine();
    bool openLine(QString* error);
    bool leaveBus(bool intoBootloader);
    bool TouchedAt1200() const;
    void serve();
    void readInput();
    void calibrate();
    bool handleNext();
    void handleFrame(char cmd, const uint8_t* frame, int dataSize, int64_t ready);
    Fault faultFor(char cmd, int n) const;
    bool send(const uint8_t* data, size_t n, int64_t ready);
    bool send(const std::vector<uint8_t>& bytes, int64_t ready) { return send(bytes.data(), bytes.size(), ready); }
    bool sendByte(uint8_t b, int64_t ready) { return send(&b, 1, ready); }
    bool waitWritable();
    bool pauseUntil(int64_t deadline);
    bool waitForIdentifyRequests(int count);
    void takeResets();
    bool writeLine(const uint8_t* data, size_t n);
    bool deliver(const uint8_t* data, size_t n);
    bool pumpAdapter();
    int64_t nextAdapterFlush() const;
    bool appRuns() const { return Options.AppOutput != AppOutputKind::None && !InBootloader; }
    void runApplication();
    void clientLeft(int closings);
    void holdSlave();
    QString devicePathNow() const;
    void readEcho(int64_t now);
    void putOnLine(const std::vector<uint8_t>& out);
    void flushHost();
};
