#pragma once

// The virtual board's application: what it hands to its UART and when the
// UART has put each byte on the wire, kept by the clock alone. The line it
// talks on is the board's (VirtualBoardApp.cpp). Not for use outside src/sim.

#include "BoardOptions.h"

#include <QByteArray>

#include <cstdint>
#include <limits>
#include <vector>

struct BoardApp {
    // Starts the application at `now`: the greeting follows its setup time.
    void start(const BoardOptions& options, const QByteArray& greeting, int64_t now);
    // Bytes received at `now`, echoed after what the UART holds; lost while
    // the UART is not set up yet.
    void echo(const uint8_t* data, size_t n, int64_t now);
    // Appends the bytes the UART has sent by `now`, in order.
    void produce(int64_t now, std::vector<uint8_t>& out);
    // When produce() will have something new; `tick` is the shortest wait
    // while the UART is busy. INT64_MAX: nothing without an echo.
    int64_t nextDue(int64_t now, int64_t tick) const;
    // The output came to its end and the UART is idle.
    bool finished() const { return Done && QueuePos == Queue.size(); }

    // When the UART is through with `count` bytes since TxBase, and how many
    // it is through with by `t`.
    int64_t endOf(int64_t count) const;
    int64_t bytesBy(int64_t t) const;
    // Hands `bytes` to the UART at `at`: after what it holds, or from `at`
    // when it idled.
    void hand(const uint8_t* bytes, size_t n, int64_t at);
    bool flooding() const { return Kind == AppOutputKind::Flood && Greeted && !Done; }
    void nextText(int64_t now);

    AppOutputKind Kind = AppOutputKind::None;
    QByteArray Greeting;
    QByteArray Text;
    int Baud = 115200;
    int64_t IntervalNs = 0;
    int64_t Limit = 0;  // bytes after the greeting; 0: none
    int64_t SetupEnd = 0;
    int64_t StopAt = std::numeric_limits<int64_t>::max();
    // The UART's clock: the count-th byte since TxBase has left at endOf(count).
    int64_t TxBase = 0;
    int64_t TxCount = 0;
    std::vector<uint8_t> Queue;  // handed to the UART; from QueuePos on not sent yet
    size_t QueuePos = 0;
    int64_t NextAt = 0;          // when the next line is handed over
    bool Greeted = false;
    bool Done = false;           // nothing more of its own to print
    int64_t Lines = 0;
    int64_t Printed = 0;         // bytes after the greeting
};

// The bytes a receiver at the wrong speed makes of `in`: each one scrambled
// to a byte with its top bit set, and after every fourth a framing error
// (0x00 and 0xFF by turns). `count` carries the place over calls.
void GarbleBytes(const uint8_t* in, size_t n, std::vector<uint8_t>& out, uint64_t& count);

// The byte of a flood at `index`: the printable characters '!'..'~' round.
inline uint8_t FloodByte(uint64_t index)
{
    return static_cast<uint8_t>('!' + index % 94);
}

// The pattern's line `number`: "line 000001 the quick brown fox jumps over the lazy dog\r\n".
QByteArray PatternLine(int64_t number);
