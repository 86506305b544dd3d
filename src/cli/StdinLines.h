#pragma once

#include <QByteArray>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// Standard input, line by line, for a monitor to send, when it is a
// terminal or a pipe (a file or /dev/null is not read: the monitor runs
// until Ctrl+C). Each line goes to `line` without its end (LF, or CR LF),
// for the monitor to add its own; a line longer than kPieceBytes goes in
// pieces to `piece` as it comes, its end with the rest. At the end of the
// input a last unended line goes to `line` too, then `ended` is called.
// Reads on the calling thread's event loop.
class StdinLines {
public:
    struct Calls {
        std::function<void(const QByteArray&)> Line;
        std::function<void(const QByteArray&)> Piece;
        std::function<void()> Ended;
    };

    explicit StdinLines(Calls calls);
    ~StdinLines();
    StdinLines(const StdinLines&) = delete;
    StdinLines& operator=(const StdinLines&) = delete;

    static constexpr int kPieceBytes = 4096;

    // Standard input is a terminal, a pipe or a socket.
    static bool Readable();
    // Reading until the end of the input.
    bool reading() const { return Notifier != nullptr; }

private:
    void readMore();
    void end();

    Calls C;
    std::unique_ptr<QSocketNotifier> Notifier;
    QByteArray Partial; // the line that has not ended yet
};
