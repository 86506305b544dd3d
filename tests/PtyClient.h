#pragma once

// A client session on a virtual board's line, with plain POSIX calls: the
// board suites' own end of the pseudo-terminal; and the started board it
// talks to.

#include "VirtualBoard.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class PtyClient {
public:
    explicit PtyClient(const QString& path)
    {
        Fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Fd >= 0) {
            termios tio{};
            tcgetattr(Fd, &tio);
            cfmakeraw(&tio);
            tcsetattr(Fd, TCSANOW, &tio);
        }
    }
    ~PtyClient() { close(); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool isOpen() const { return Fd >= 0; }
    void close()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

    bool send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(Fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno == EAGAIN) {
                pollfd p{Fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return false;
            }
        }
        return true;
    }

    // Reads until `n` bytes came or nothing arrived for `quietMs`.
    QByteArray receive(qsizetype n, int quietMs = 2000)
    {
        QByteArray got;
        LineGone = false;
        while (got.size() < n) {
            pollfd p{Fd, POLLIN, 0};
            const int r = ::poll(&p, 1, quietMs);
            if (r <= 0)
                break;
            char buf[4096];
            const ssize_t k = ::read(Fd, buf, static_cast<size_t>(std::min<qsizetype>(n - got.size(), sizeof buf)));
            if (k > 0) {
                got.append(buf, k);
            } else if (k == 0 || errno != EAGAIN) {
                LineGone = true;
                break;
            }
        }
        return got;
    }

    // Sends a frame and expects `answerSize` bytes.
    QByteArray exchange(const QByteArray& frame, qsizetype answerSize, int quietMs = 2000)
    {
        if (!send(frame))
            return {};
        return receive(answerSize, quietMs);
    }

    // True when no byte arrives within `ms`.
    bool silentFor(int ms)
    {
        pollfd p{Fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }

    int Fd = -1;
    bool LineGone = false;
};

// A virtual board started for a test; a failed start fails the test.
struct StartedBoard {
    VirtualBoard Board;
    explicit StartedBoard(BoardOptions o) : Board(std::move(o))
    {
        QString error;
        Started = Board.start(&error);
        EXPECT_TRUE(Started) << error.toStdString();
    }
    bool Started = false;
};
