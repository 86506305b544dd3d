#include "MonitorOutput.h"

#include "CliFrontend.h"
#include "TerminalSink.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            if (InterruptRequested())
                return true; // the monitor ends; what was not written yet goes with it
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor someone else made non-blocking: wait until it takes more.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (written == 0)
            errno = EIO;
        return false;
    }
    return true;
}

MonitorOutput::MonitorOutput(const MonitorSettings& settings, bool text) : S(settings), Text(text), Form(settings) {}

bool MonitorOutput::TextFor(const MonitorSettings& settings)
{
    return settings.Hex || settings.Timestamps || ::isatty(STDOUT_FILENO) == 1;
}

bool MonitorOutput::write(const MonitorBatch& batch)
{
    if (Ended != End::None)
        return false;
    // Notes are placed before the chunk they name; those past the last chunk
    // come after it.
    size_t next = 0;
    for (size_t i = 0; i <= batch.Chunks.size(); ++i) {
        while (next < batch.Notes.size() && batch.Notes[next].Before <= i) {
            if (!flush())
                return false;
            note(batch.Notes[next++].Note);
        }
        if (i < batch.Chunks.size())
            add(batch.Chunks[i]);
    }
    return flush();
}

void MonitorOutput::add(const MonitorChunk& chunk)
{
    if (chunk.Sent && !S.Echo)
        return;
    if (Text)
        Pending += Form.add(chunk).toUtf8();
    else
        Pending += chunk.Bytes;
}

void MonitorOutput::note(const MonitorNote& note)
{
    // The text form's open line ends before the note, as it does around a
    // note of its own; the note itself goes to standard error.
    if (Text && Form.note(note).startsWith(QLatin1Char('\n'))) {
        Pending += '\n';
        if (!flush())
            return;
    }
    WriteNow(stderr, (QStringLiteral("kavrito-cli: ") + EscapeControls(note.Text)).toLocal8Bit() + '\n');
}

bool MonitorOutput::flush()
{
    if (Pending.isEmpty())
        return Ended == End::None;
    if (!WriteAll(STDOUT_FILENO, Pending.constData(), static_cast<size_t>(Pending.size()))) {
        if (errno == EPIPE) {
            Ended = End::ReaderGone;
        } else {
            Ended = End::Failed;
            WriteNow(stderr, QByteArray("kavrito-cli: cannot write standard output: ") + std::strerror(errno) + '\n');
        }
        Pending.clear();
        return false;
    }
    Pending.resize(0); // keeps its room for the next batch
    return true;
}
