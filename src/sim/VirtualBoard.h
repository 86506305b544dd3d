#pragma once

#include "BoardOptions.h"
#include "memory/MicroModul.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One frame as the board received it. Address: the address sent for 'A', the
// current address for 'B' and 'g', 0 otherwise. Size and Memory only for 'B'
// and 'g' (0 otherwise). Millis: when the frame was complete, in milliseconds
// since start().
struct ReceivedFrame {
    char Command = 0;
    uint32_t Address = 0;
    int Size = 0;
    char Memory = 0;
    qint64 Millis = 0;
};

// A bootloader peer on a pseudo-terminal: answers the wire protocol of one
// target board with its own flash and EEPROM, serving client sessions one
// after another from its own thread.
class VirtualBoard {
public:
    explicit VirtualBoard(BoardOptions options);
    ~VirtualBoard();
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    // Opens the pseudo-terminal and starts serving. False and a message when
    // the pseudo-terminal cannot be set up or the board was started before.
    bool start(QString* error = nullptr);
    // Stops serving and closes the line; safe to call more than once.
    void stop();

    // The board's pseudo-terminal now; a new one after each return to the bus.
    QString devicePath() const;
    // The name a client uses: the link when the board keeps one, else the
    // device path.
    QString portName() const;
    const TMicroModul& modul() const;
    const BoardOptions& options() const;

    QByteArray flash() const;   // FlashSize bytes
    QByteArray eeprom() const;  // EepromSize bytes
    std::vector<ReceivedFrame> frames() const;
    int countFrames(char command) const;
    void clearFrames();  // forgets the records; fault and hang-up counting goes on
    // True once the board has closed the line because of a hang-up.
    bool hungUp() const;
    // A reset: the board drops what it was reading and starts its bootloader.
    // Safe from any thread (a pseudo-terminal carries no modem lines, so a
    // test's link or a signal brings the pulse here).
    void pulseReset();
    int resetPulses() const;
    // False while a board with WaitForReset runs its application.
    bool inBootloader() const;
    // Pulls the board's USB cable and plugs it in again: the port goes away
    // and comes back on a new pseudo-terminal (behind the link), the board
    // starting as after power-up. Safe from any thread.
    void replug();
    // How many times the board came back on the bus (a replug, a reset of a
    // NativeUsb board, a 1200 bit/s touch).
    int busReturns() const;
    // How many incomplete frames the board has dropped because nothing more
    // came for a second (a client that gave up in the middle of one).
    int staleFrames() const;
    // The application (BoardOptions::AppOutput), over the board's whole
    // life: every byte it put on the line while a client held the port, as
    // that client's port received it (garbage where the speeds differed);
    // the first 256 MiB of it.
    QByteArray appSent() const;
    // How many bytes that was, past 256 MiB as well.
    qint64 appBytesSent() const;
    // Bytes it sent while no client held the port: lost, in no record.
    qint64 appBytesDropped() const;
    // Bytes of the record that the client's side lost, its buffer full
    // because the client did not read (64 KiB the driver holds, then the
    // pseudo-terminal's own).
    qint64 appBytesOverrun() const;
    // How many times a client closed the port while the application ran,
    // also when it opened it again at once: a monitor that keeps the line
    // open from the start on leaves this at 0.
    int appPortClosings() const;
    // True once the running application's bounded output (AppSeconds,
    // AppBytes) has all gone out.
    bool appFinished() const;
    // The kernel's id of the serving thread (Linux; 0 elsewhere): a test can
    // read from it how long the board waited for a processor.
    int threadId() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// "    12 A 0x004800", "    35 B 0x004800 64 F", "     3 S": one line of a
// board trace, without the line end.
QByteArray FormatFrameTrace(const ReceivedFrame& frame);

// "# frames: S 1, N 0, U 0, A 12, B 4, g 8, E 1": how many frames of each
// command the trace holds, its last line. A script tells from it what a job
// wrote (B) and read (g) without counting lines.
QByteArray FormatFrameCounts(const std::vector<ReceivedFrame>& frames);
