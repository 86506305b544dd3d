#include "StdinLines.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

StdinLines::StdinLines(Calls calls) : C(std::move(calls))
{
    if (Readable())
        Notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    if (Notifier)
        QObject::connect(Notifier.get(), &QSocketNotifier::activated, Notifier.get(), [this] { readMore(); });
}

StdinLines::~StdinLines() = default;

bool StdinLines::Readable()
{
    if (::isatty(STDIN_FILENO) == 1)
        return true;
    struct stat st {};
    return ::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

void StdinLines::readMore()
{
    char buffer[16384];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got <= 0) {
        end();
        return;
    }
    const char* p = buffer;
    const char* const last = buffer + got;
    while (p < last) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(last - p)));
        if (!lf) {
            Partial.append(p, last - p);
            break;
        }
        Partial.append(p, lf - p);
        if (Partial.endsWith('\r'))
            Partial.chop(1);
        C.Line(Partial);
        Partial.resize(0);
        p = lf + 1;
    }
    // A line that does not end (a binary stream) must not pile up here.
    if (Partial.size() > kPieceBytes) {
        // A CR at its end may be the first half of a CR LF.
        const qsizetype keep = Partial.endsWith('\r') ? 1 : 0;
        C.Piece(Partial.left(Partial.size() - keep));
        Partial.remove(0, Partial.size() - keep);
    }
}

void StdinLines::end()
{
    // No more notices: the descriptor stays readable at its end. The
    // notifier goes once its signal has returned.
    Notifier->setEnabled(false);
    Notifier.release()->deleteLater();
    if (!Partial.isEmpty()) {
        C.Line(Partial);
        Partial.clear();
    }
    C.Ended();
}
