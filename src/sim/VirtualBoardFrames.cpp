// The board's side of the protocol: frames taken off the input, answered
// (or misanswered, as the options ask), and their trace lines.
#include "VirtualBoardPrivate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// Takes the next complete frame off the input and handles it; false when the
// input holds no complete frame.
bool VirtualBoard::Private::handleNext()
{
    // Bytes ahead of the next 'I' are skipped for good. With no 'I' left, Pos lands on In.size()
    // and avail is 0; a lone 'I' stays until its command byte comes.
    Pos = static_cast<size_t>(std::find(In.begin() + static_cast<std::ptrdiff_t>(Pos), In.end(), uint8_t{'I'}) - In.begin());
    const size_t avail = In.size() - Pos;
    if (avail < 2)
        return false;
    const char cmd = static_cast<char>(In[Pos + 1]);
    // Whole frame length, 'I' and command included: 'A' adds three address bytes, 'g' a two-byte
    // size and a memory letter.
    size_t need = 0;
    int dataSize = 0;
    switch (cmd) {
    case 'S':
    case 'E':
    case 'N':
    case 'U':
        need = 2;
        break;
    case 'A':
    case 'g':
        need = 5;
        break;
    case 'B':
        if (avail < 5)
            return false;
        // High byte first: 0x00 0x40 is 64 data bytes, so need becomes 69. The length is known
        // only from the fifth byte on, hence the check above.
        dataSize = (In[Pos + 2] << 8) | In[Pos + 3];
        need = 5 + static_cast<size_t>(dataSize);
        break;
    // Just the 'I' is given up: in "IIS" the next call starts at the second 'I' and still finds
    // the 'S' frame.
    default:
        // Not a command: resynchronise on the next 'I'.
        ++Pos;
        return true;
    }
    // Pos still points at the 'I', so a later call parses the same frame again with more input.
    if (avail < need)
        return false;
    // Arrival runs parallel to In, one time per byte; the frame counts as received with its last
    // byte.
    const int64_t ready = Options.Realtime ? Arrival[Pos + need - 1] : NowNs();
    const uint8_t* frame = In.data() + Pos;
    // Must come before handleFrame(): an 'E' may empty In and set Pos to 0, and adding need
    // afterwards would leave Pos beyond the buffer.
    Pos += need;
    handleFrame(cmd, frame, dataSize, ready);
    return true;
}

// `n` counts frames of this command from 1, so Frame 'B' with N 3 hits the third 'B' alone. The
// first matching entry decides.
Fault VirtualBoard::Private::faultFor(char cmd, int n) const
{
    const auto f = std::find_if(Options.Faults.begin(), Options.Faults.end(),
                                [cmd, n](const FrameFault& x) { return x.Frame == cmd && x.N == n; });
    if (f == Options.Faults.end())
        return Fault::None;
    return f->Drop ? Fault::Drop : Fault::Refuse;
}

void VirtualBoard::Private::handleFrame(char cmd, const uint8_t* frame, int dataSize, int64_t ready)
{
    // In realtime the answer is anchored to `ready` (see send), so only the
    // hang-up has to wait here for the frame's last byte.
    ReceivedFrame rec;
    rec.Command = cmd;
    rec.Millis = (ready - StartNs) / 1000000;
    if (cmd == 'A') {
        rec.Address = (static_cast<uint32_t>(frame[2]) << 16) | (static_cast<uint32_t>(frame[3]) << 8) | frame[4];
    } else if (cmd == 'B' || cmd == 'g') {
        // Set by the last accepted 'A'. Neither 'B' nor 'g' advances it, so two in a row work on
        // the same place.
        rec.Address = Address;
        rec.Size = (frame[2] << 8) | frame[3];
        rec.Memory = static_cast<char>(frame[4]);
    }
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(Lock);
        Frames.push_back(rec);
        // The mask keeps the index within 0..127. The count is separate from Frames, whose length
        // therefore cannot replace it.
        n = ++Counts[static_cast<unsigned char>(cmd) & 0x7F];
    }
    // Checked before the command takes effect: the frame is on record, but an erase or write that
    // triggers the hang-up changes no memory.
    if (Options.HangupFrame == cmd && Options.HangupN == n) {
        if (Options.Realtime)
            SleepUntil(ready, true);
        // The client's next read sees the hang-up; the line is gone for good.
        HungUp = true;
        retireLine();
        return;
    }
    const Fault fault = faultFor(cmd, n);
    const TMicroModul& m = Modul;

    switch (cmd) {
    case 'S': {
        // With SilentAttempts 2 the first two requests go unanswered and the third gets a reply.
        if (n <= Options.SilentAttempts || fault == Fault::Drop)
            return;
        std::vector<uint8_t> reply(kReplySize, 0);
        reply[0] = 'D';
        reply[1] = 'T';
        reply[2] = static_cast<uint8_t>(Options.Version);
        std::memcpy(reply.data() + 3, Identifier.constData(), kIdentifierSize);
        // A refusal keeps the reply's length and the rest of its content; only the two leading
        // letters differ.
        if (fault == Fault::Refuse) {
            reply[0] = 'E';
            reply[1] = 'R';
        }
        if (Options.ShortReply)
            reply.pop_back();
        int64_t at = ready;
        // A LateIdentifyCount of 0 makes every reply late, 3 just the first three.
        const bool late = Options.LateIdentifyCount == 0 || n <= Options.LateIdentifyCount;
        if (late && Options.HoldIdentifyForRequests > 0 && Options.LateIdentifyCount > 0) {
            if (!waitForIdentifyRequests(Options.HoldIdentifyForRequests))
                return;
            // The wait has used up time, so a LateIdentifyMs delay counts from its end, not from
            // the frame's arrival.
            at = std::max(at, NowNs());
        }
        if (late && Options.LateIdentifyMs > 0) {
            at += static_cast<int64_t>(Options.LateIdentifyMs) * 1000000;
            // Outside realtime send() ignores its time, so this pause is what delays the reply
            // there.
            if (!pauseUntil(at))
                return;
        }
        send(reply, at);
        return;
    }
    case 'E':
        if (fault != Fault::Drop)
            sendByte(fault == Fault::Refuse ? kNak : kAck, ready);
        // A dropped 'E' loses only its acknowledgement and still starts the application; a refused
        // one leaves the bootloader running.
        if (fault != Fault::Refuse && (Options.WaitForReset || Options.AppOutput != AppOutputKind::None)) {
            // The application runs until the next reset.
            InBootloader = false;
            AppStartedByClient = true;
            // Input queued behind the 'E' was meant for the bootloader. Pos indexes both buffers,
            // so all three are reset together.
            In.clear();
            Arrival.clear();
            Pos = 0;
        }
        return;
    case 'N': {
        if (fault == Fault::Refuse) {
            sendByte(kNak, ready);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Lock);
            const int from = std::max(0, m.FlashStartAdress);
            // FlashEndAdress is inclusive, hence the + 1. Flash outside the range, such as the
            // part below FlashStartAdress, keeps its content.
            const int to = std::min(m.FlashEndAdress + 1, static_cast<int>(Flash.size()));
            if (to > from)
                std::fill(Flash.begin() + from, Flash.begin() + to, 0xFF);
        }
        // One acknowledgement per erased row, sent after the whole erase; a drop suppresses them
        // but the flash is erased all the same.
        if (fault != Fault::Drop && m.EraseRows() > 0)
            send(std::vector<uint8_t>(static_cast<size_t>(m.EraseRows()), kAck), ready);
        return;
    }
    case 'U': {
        if (fault == Fault::Refuse) {
            sendByte(kNak, ready);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Lock);
            // Unlike 'N' this has no range: the whole EEPROM is wiped, and acknowledged once per
            // byte.
            std::fill(Eeprom.begin(), Eeprom.end(), 0xFF);
        }
        if (fault != Fault::Drop && !Eeprom.empty())
            send(std::vector<uint8_t>(Eeprom.size(), kAck), ready);
        return;
    }
    case 'A':
        if (fault == Fault::Refuse) {
            sendByte(kNak, ready);
            return;
        }
        // A refused 'A' returns before this, so the previous address stays in force; a dropped one
        // does move it.
        Address = rec.Address;
        if (fault != Fault::Drop)
            sendByte(kAck, ready);
        return;
    case 'B': {
        const int64_t first = Address;
        // The last byte written, inclusive: 64 bytes at 0x4800 end at 0x483F.
        const int64_t last = first + dataSize - 1;
        bool ok = false;
        if (rec.Memory == 'F')
            ok = dataSize == m.FlashPageSize && first >= m.FlashStartAdress && last <= m.FlashEndAdress
                 && last < static_cast<int64_t>(Flash.size());
        else if (rec.Memory == 'E')
            ok = dataSize == m.EepromPageSize && last < static_cast<int64_t>(Eeprom.size());
        if (!ok || fault == Fault::Refuse) {
            sendByte(kNak, ready);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Lock);
            std::vector<uint8_t>& mem = rec.Memory == 'F' ? Flash : Eeprom;
            std::memcpy(mem.data() + first, frame + 5, static_cast<size_t>(dataSize));
        }
        // On a drop the data is already stored and only the answer is missing.
        if (fault != Fault::Drop)
            sendByte(kAck, ready);
        return;
    }
    case 'g': {
        // A read of the wrong size or of an unknown memory gets no answer.
        if (fault == Fault::Drop)
            return;
        const std::vector<uint8_t>* mem = nullptr;
        if (rec.Memory == 'F' && rec.Size == m.FlashPageSize)
            mem = &Flash;
        else if (rec.Memory == 'E' && rec.Size == m.EepromPageSize)
            mem = &Eeprom;
        if (!mem)
            return;
        // Addresses past the end of the memory read as 0xFF: 64 bytes starting 16 before the end
        // give 16 stored bytes and 48 of 0xFF.
        std::vector<uint8_t> data(static_cast<size_t>(rec.Size), 0xFF);
        {
            std::lock_guard<std::mutex> lock(Lock);
            for (size_t i = 0; i < data.size(); ++i) {
                const size_t a = Address + i;
                if (a < mem->size())
                    data[i] = (*mem)[a];
            }
        }
        // Inverts the byte in the answer alone, the memory stays as it is. Both memories are
        // affected, and a negative setting matches no address.
        const int64_t corrupt = Options.CorruptReadAddress;
        if (corrupt >= Address && corrupt < static_cast<int64_t>(Address) + rec.Size)
            data[static_cast<size_t>(corrupt - Address)] ^= 0xFF;
        // A refused read sends no NAK: it answers at full length with its first byte inverted.
        if (fault == Fault::Refuse)
            data[0] ^= 0xFF;
        send(data, ready);
        return;
    }
    default:
        return;
    }
}

QByteArray FormatFrameTrace(const ReceivedFrame& f)
{
    char line[96];
    if (f.Command == 'A')
        std::snprintf(line, sizeof line, "%6lld %c 0x%06X", static_cast<long long>(f.Millis), f.Command, f.Address);
    else if (f.Command == 'B' || f.Command == 'g')
        std::snprintf(line, sizeof line, "%6lld %c 0x%06X %d %c", static_cast<long long>(f.Millis), f.Command, f.Address,
                      f.Size, f.Memory ? f.Memory : '?');
    else
        std::snprintf(line, sizeof line, "%6lld %c", static_cast<long long>(f.Millis), f.Command);
    return QByteArray(line);
}

QByteArray FormatFrameCounts(const std::vector<ReceivedFrame>& frames)
{
    QByteArray line("# frames:");
    const char* separator = " ";
    // The order is fixed and commands that never came are listed with 0, so the line has the same
    // fields for every trace.
    for (const char command : {'S', 'N', 'U', 'A', 'B', 'g', 'E'}) {
        const auto n = std::count_if(frames.begin(), frames.end(),
                                     [command](const ReceivedFrame& f) { return f.Command == command; });
        line += separator;
        line += command;
        line += ' ';
        line += QByteArray::number(static_cast<qlonglong>(n));
        separator = ", ";
    }
    return line;
}
