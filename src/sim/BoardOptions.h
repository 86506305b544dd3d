#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// One misbehaviour of the board: the N-th frame of a kind (counted from 1 over
// the board's whole life, across client sessions) is answered wrongly or not
// at all.
//
// Refused (Drop false), the board acts on nothing and answers:
//   'S' identify     256 bytes starting "ER" instead of "DT"
//   'E' start app    0x00
//   'N' erase flash  a single 0x00 (first row), nothing erased, no more acks
//   'U' erase EEPROM a single 0x00 (first byte), nothing erased, no more acks
//   'A' set address  0x00, the current address stays
//   'B' write block  0x00 after the data, nothing written
//   'g' read block   all size bytes, the first one with every bit flipped
// Dropped (Drop true), the board does the work as usual (memory changes, the
// address is set) but its answer is lost: nothing is sent.
struct FrameFault {
    char Frame = 0;  // 'S', 'E', 'N', 'U', 'A', 'B' or 'g'
    int N = 0;       // 1-based
    bool Drop = false;
};

// What the board's application prints once it runs (see VirtualBoardApp.cpp).
enum class AppOutputKind {
    None,     // no application on the line: the board is as it always was
    Text,     // AppText as one line, every AppIntervalMs
    Pattern,  // numbered lines: "line 000001 the quick brown fox ...\r\n"
    Flood,    // printable bytes back to back at the full baud rate, no line breaks
};

struct BoardOptions {
    int TargetRow = 0;
    // Memories start with BoardPatternByte(address) (never 0xFF) instead of
    // the erased 0xFF: flash and EEPROM alike, each by its own address.
    bool PatternFill = false;
    // The first N identify requests stay unanswered (the board was not reset
    // yet). They count as received 'S' frames.
    int SilentAttempts = 0;
    // Empty: the target's BootloaderIdentifier. Otherwise cut or blank-padded
    // to 31 bytes.
    QByteArray Identifier;
    int Version = 0;
    std::vector<FrameFault> Faults;
    bool ShortReply = false;  // identify reply of 255 bytes only
    // Every read-block answer that covers this address (in the memory it
    // reads, flash or EEPROM) carries that byte with every bit flipped.
    int CorruptReadAddress = -1;
    // Closes the line when the N-th frame of that kind arrives, before answering.
    char HangupFrame = 0;
    int HangupN = 0;
    // Paces bytes at 25000 bytes/s both ways, as the real 250000 bit/s wire.
    bool Realtime = false;
    // Answers identify requests this many milliseconds after they arrived (a
    // board busy elsewhere, a slow adapter); only the first LateIdentifyCount
    // requests when that is above 0. The board does nothing else meanwhile.
    int LateIdentifyMs = 0;
    int LateIdentifyCount = 0;
    // Holds each of the first LateIdentifyCount identify replies (which must
    // be above 0) until this many more identify requests have come, reading
    // the line meanwhile: a reply that lands in a later attempt of the client
    // whatever the machine's speed. LateIdentifyMs then counts from the last
    // of them. For tests; no command-line option.
    int HoldIdentifyForRequests = 0;
    // Behaves like a USB adapter with a latency timer (an FTDI chip): answers
    // pass in packets of 62 bytes as soon as a packet is full; a partial
    // packet waits for the next multiple of this many milliseconds since the
    // last packet went out. 0: bytes pass at once.
    int AdapterLatencyMs = 0;
    // Starts in its application, deaf to the protocol, and enters the
    // bootloader only on a reset pulse (VirtualBoard::pulseReset: a DTR or
    // RTS pulse where a line can carry one, SIGUSR1 for kavrito-board);
    // starting the application leaves the bootloader again.
    bool WaitForReset = false;
    // Keeps a symbolic link here to the board's current pseudo-terminal, as
    // udev keeps a /dev/serial/by-id/ name: removed while the board is off
    // the bus, made again when it is back. Empty: no link.
    QString LinkPath;
    // A board with its own USB port: a reset takes it off the bus, and it
    // comes back in its bootloader on a new pseudo-terminal.
    bool NativeUsb = false;
    // An application that leaves for the bootloader when its port is set to
    // 1200 bit/s (the "1200-baud touch" of the common Arduino SAMD core): off
    // the bus, back in the bootloader on a new pseudo-terminal.
    bool Touch1200 = false;
    // How long the board stays off the bus.
    int AwayMs = 500;

    // An application that talks on the line. Not None: starting the
    // application leaves the bootloader (as WaitForReset does), and while it
    // runs the application prints its greeting and its output at AppBaud,
    // echoes what it receives, and sends garbage where the client's port is
    // at another speed. What it sends while no client holds the port is lost.
    AppOutputKind AppOutput = AppOutputKind::None;
    QByteArray AppText;        // the line of AppOutputKind::Text, without its "\r\n"
    int AppBaud = 115200;      // the application's UART, bit/s
    int AppIntervalMs = 100;   // between two lines of Text or Pattern; 0: back to back
    int AppSetupMs = 2;        // from the start to the greeting: the UART is set up
    // The application stops printing this many seconds after its greeting,
    // or after this many bytes following the greeting; 0: never.
    int AppSeconds = 0;
    qint64 AppBytes = 0;
    // Every byte the application put on the line for a client goes to this
    // file as well, as it goes out. Empty: none.
    QString AppRecordPath;
};

// The whole kavrito-board command line: the board's options and the tool's own.
struct BoardCommandLine {
    BoardOptions Options;
    bool TargetGiven = false;
    QString DumpFlash;
    QString DumpEeprom;
    QString Trace;
    bool Help = false;
    bool ShowVersion = false;
};

// Parses the options (without the program name). --target is required unless
// --help or --version is given. False and a message on error.
bool ParseBoardCommandLine(const QStringList& args, BoardCommandLine& out, QString* error);

// The same, keeping only the board's options; the tool's file options are
// accepted and ignored.
bool ParseBoardOptions(const QStringList& args, BoardOptions& out, QString* error);

// Fill byte of a pattern-filled memory at `address`: (address * 7 + 3) mod 255,
// so never 0xFF and distinct from an erased byte.
inline uint8_t BoardPatternByte(uint32_t address)
{
    return static_cast<uint8_t>((static_cast<uint64_t>(address) * 7 + 3) % 255);
}

// The usage text of kavrito-board, its rows those of the target table.
QByteArray BoardUsage();
