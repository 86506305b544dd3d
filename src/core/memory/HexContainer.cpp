#include "memory/HexContainer.h"

#include "Errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

[[noreturn]] void ThrowNoHex()
{
    throw HexConvertError(QStringLiteral("No Hex-Number"));
}

const char kFF[3] = "FF";

// Longest sound record: ":" + 8 header digits + 255 data pairs + checksum.
constexpr int kMaxRecordChars = 1 + 8 + 2 * 255 + 2;

// True when the record is pairs of hex digits after the ':', as long as its
// byte count says, and its bytes sum to zero. Trailing blanks do not count.
bool RecordIsSound(const char* rec, int len, bool cut)
{
    while (len > 0 && (rec[len - 1] == ' ' || rec[len - 1] == '\t'))
        --len;
    if (cut || len < 11 || (len - 1) % 2 != 0)
        return false;
    unsigned sum = 0;
    for (int i = 1; i < len; i += 2) {
        const int high = HexDigit(rec[i]);
        const int low = HexDigit(rec[i + 1]);
        if (high < 0 || low < 0)
            return false;
        sum += static_cast<unsigned>(high * 16 + low);
    }
    const int byteCount = HexDigit(rec[1]) * 16 + HexDigit(rec[2]);
    return (sum & 0xFFu) == 0 && len == 11 + 2 * byteCount;
}

}  // namespace

uint32_t HexToInt(const char* text, int length)
{
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0)
            ThrowNoHex();
        value = value * 16u + static_cast<uint32_t>(d);
    }
    return value;
}

uint32_t HexToInt(const QString& text)
{
    uint32_t value = 0;
    for (const QChar ch : text) {
        const int d = ch.unicode() < 128 ? HexDigit(static_cast<char>(ch.unicode())) : -1;
        if (d < 0)
            ThrowNoHex();
        value = value * 16u + static_cast<uint32_t>(d);
    }
    return value;
}

QString THexLine::ByteCount() const
{
    if (Adress < 0 && Count == 0)
        return QString();
    return QString::number(Count, 16).toUpper();
}

QString THexLine::LineAdress() const
{
    return Adress < 0 ? QString() : QString::number(Adress, 16).toUpper();
}

const char* THexLine::pairAt(int position) const
{
    return position >= 0 && position < Count ? Pairs + 2 * position : kFF;
}

QString THexLine::getByteText(int n) const
{
    return QString::fromLatin1(pairAt(n - 1), 2);
}

uint8_t THexLine::byteAt(int position) const
{
    return static_cast<uint8_t>(HexToInt(pairAt(position), 2));
}

void THexContainer::initLines()
{
    appendFreshLines(kPreparedLines);
}

void THexContainer::appendFreshLines(size_t n)
{
    const size_t first = Lines.size();
    Lines.resize(first + n);
    for (size_t i = first; i < first + n; ++i)
        Lines[i].Adress = static_cast<int32_t>(16 * i);
}

void THexContainer::fitToEndAdress(int endAdress)
{
    const int k = endAdress / 16;
    while (count() <= k)
        Lines.emplace_back();
    while (k < count() - 1 && !Lines.back().HasData)
        Lines.pop_back();
}

bool THexContainer::getBytesByAdress(uint8_t* buffer, int count, int address) const
{
    bool hasData = false;
    for (int i = 0; i < count; ++i) {
        const int a = address + i;
        const int index = a / 16;
        if (index < 0 || index >= this->count())
            throw ListError(QStringLiteral("List index out of bounds (%1)").arg(index));
        const THexLine& l = Lines[static_cast<size_t>(index)];
        buffer[i] = l.byteAt(a % 16);
        hasData = hasData || l.HasData;
    }
    return hasData;
}

bool THexContainer::rangeHasData(int address, int count) const
{
    if (count <= 0)
        return false;
    const int first = std::max(address / 16, 0);
    const int last = std::min((address + count - 1) / 16, this->count() - 1);
    for (int i = first; i <= last; ++i) {
        if (Lines[static_cast<size_t>(i)].HasData)
            return true;
    }
    return false;
}

THexLine& THexContainer::getItemByStartAdress(const QString& adressText)
{
    const uint32_t index = HexToInt(adressText) / 16u;
    if (index >= static_cast<uint32_t>(count()))
        throw ListError(QStringLiteral("Fehler getItemByStartAdress"));
    return Lines[index];
}

double FileDateOf(const QString& path)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    if (!modified.isValid())
        return 0.0;
    // Local wall-clock time counted from the epoch of the date-time format.
    const QDateTime local = modified.toLocalTime();
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime wall(local.date(), local.time(), Qt::UTC);
    return static_cast<double>(epoch.msecsTo(wall)) / 86400000.0;
}

// Applies one record; false once the end-of-file record is met. The prepared
// lines are made only up to the highest line a record writes: the lines above
// it would hold no data and go again at the end of the parse.
bool THexContainer::applyRecord(const char* rec, int len, uint32_t& extended)
{
    auto field = [&](int from, int n) -> uint32_t {
        // Positions count the ':' as 1; a line that ends early gives a short field.
        const int start = from - 1;
        if (start >= len)
            return 0;
        return HexToInt(rec + start, std::min(n, len - start));
    };
    const uint32_t byteCount = field(2, 2);
    const uint32_t address = field(4, 4);
    const uint32_t type = field(8, 2);
    const int dataStart = 9;
    const int dataChars = std::max(0, std::min<int>(static_cast<int>(2 * byteCount), len - dataStart));

    switch (type) {
    case 0: {
        const uint32_t start = address + extended;
        const uint32_t lines = kPreparedLines;
        if (start / 16u >= lines)
            throw ListError(QStringLiteral("Fehler getItemByStartAdress"));
        const int pairs = dataChars / 2;
        if (pairs > 0) {
            const uint32_t last = std::min(start + static_cast<uint32_t>(pairs - 1), 16u * lines - 1) / 16u;
            if (last >= Lines.size())
                appendFreshLines(last + 1 - Lines.size());
        }
        for (int j = 0; j < pairs; ++j) {
            const uint32_t a = start + static_cast<uint32_t>(j);
            if (a / 16u >= lines)
                break;
            THexLine& l = Lines[a / 16u];
            const int p = static_cast<int>(a % 16u);
            while (l.Count < p) {
                l.Pairs[2 * l.Count] = 'F';
                l.Pairs[2 * l.Count + 1] = 'F';
                ++l.Count;
            }
            l.Pairs[2 * p] = rec[dataStart + 2 * j];
            l.Pairs[2 * p + 1] = rec[dataStart + 2 * j + 1];
            if (l.Count == p)
                ++l.Count;
            l.HasData = true;
        }
        return true;
    }
    case 1:
        return false;
    case 2:
        extended = HexToInt(rec + dataStart, dataChars) * 16u;
        return true;
    case 4:
        extended = HexToInt(rec + dataStart, dataChars) * 65536u;
        return true;
    default:
        return true;
    }
}

THexRecordFaults THexContainer::loadFromHexFile(const QString& path)
{
    clear();
    uint32_t extended = 0;
    THexRecordFaults faults;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    FileDate = FileDateOf(path);

    // Streamed in chunks, each line cut to what a record can use, so that any
    // file size or line length runs in bounded memory.
    char record[kMaxRecordChars];
    int recordLength = 0;
    bool cut = false;      // the line had more characters than a record can
    bool afterCr = false;  // an LF right after a CR ends no further line
    int lineNumber = 1;
    bool running = true;
    std::vector<char> chunk(1 << 16);
    auto finishLine = [&]() {
        if (recordLength > 0 && record[0] == ':') {
            if (!RecordIsSound(record, recordLength, cut)) {
                if (faults.Count == 0)
                    faults.FirstLine = lineNumber;
                ++faults.Count;
            }
            running = applyRecord(record, recordLength, extended);
        }
        recordLength = 0;
        cut = false;
        ++lineNumber;
    };
    bool first = true;
    while (running) {
        const qint64 n = file.read(chunk.data(), static_cast<qint64>(chunk.size()));
        if (n < 0)
            throw FileError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
        if (n == 0)
            break;
        const char* p = chunk.data();
        const char* end = p + n;
        // Editors on some systems put a UTF-8 byte-order mark before the first record.
        if (first && n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
            p += 3;
        first = false;
        while (p < end && running) {
            if (afterCr) {
                afterCr = false;
                if (*p == '\n') {
                    ++p;
                    continue;
                }
            }
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>((eol ? eol : end) - p)));
            const char* stop = cr ? cr : (eol ? eol : end);
            const int have = static_cast<int>(stop - p);
            const int take = std::min(have, kMaxRecordChars - recordLength);
            std::memcpy(record + recordLength, p, static_cast<size_t>(take));
            recordLength += take;
            cut = cut || take < have;
            if (stop == end)
                break;
            finishLine();
            afterCr = *stop == '\r';
            p = stop + 1;
        }
    }
    if (running)
        finishLine();

    while (!Lines.empty() && !Lines.back().HasData)
        Lines.pop_back();
    Loaded = true;
    return faults;
}
