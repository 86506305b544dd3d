#include "memory/HexContainer.h"

#include "HexDigits.h"

#include "Errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

int HexDigit(char c)
{
    return kHexDigitValues[static_cast<unsigned char>(c)];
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

// Whether the data pairs that a record writes into its lines are hex digits:
// the parser takes them as they are, and reading them out fails later. Asked
// of faulty records only (a sound record is all hex digits).
bool WrittenPairsAreHex(const char* rec, int len)
{
    if (len < 9 || rec[7] != '0' || rec[8] != '0')
        return true; // too short for data, or not a data record
    const int high = HexDigit(rec[1]);
    const int low = HexDigit(rec[2]);
    if (high < 0 || low < 0)
        return true; // the byte count itself fails the load, with its line
    const int chars = std::min(2 * (high * 16 + low), len - 9) / 2 * 2;
    for (int i = 9; i < 9 + chars; ++i) {
        if (HexDigit(rec[i]) < 0)
            return false;
    }
    return true;
}

// Puts `byte` at `position` of the line as data; positions before it that
// the line does not hold yet read "FF".
void PutByte(THexLine& line, int position, uint8_t byte)
{
    for (int p = line.Count; p < position; ++p) {
        line.Pairs[2 * p] = 'F';
        line.Pairs[2 * p + 1] = 'F';
    }
    line.Pairs[2 * position] = kUpperHexDigits[byte >> 4];
    line.Pairs[2 * position + 1] = kUpperHexDigits[byte & 0x0F];
    line.Count = static_cast<uint8_t>(std::max<int>(line.Count, position + 1));
    line.HasData = true;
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
    const char* pair = pairAt(position);
    const int high = HexDigit(pair[0]);
    const int low = HexDigit(pair[1]);
    if (high < 0 || low < 0)
        ThrowNoHex();
    return static_cast<uint8_t>(high * 16 + low);
}

HexLines::HexLines(const HexLines& other) : m_size(other.m_size), m_freshEnd(other.m_freshEnd)
{
    m_chunks.resize(other.m_chunks.size());
    for (size_t c = 0; c < m_chunks.size(); ++c) {
        if (other.m_chunks[c])
            m_chunks[c] = std::make_unique<Chunk>(*other.m_chunks[c]);
    }
}

HexLines& HexLines::operator=(const HexLines& other)
{
    if (this != &other)
        *this = HexLines(other);
    return *this;
}

THexLine HexLines::unmade(size_t index) const
{
    THexLine line{};
    if (index < m_freshEnd)
        line.Adress = static_cast<int32_t>(16 * index);
    return line;
}

THexLine* HexLines::chunk(size_t index) const
{
    std::unique_ptr<Chunk>& c = m_chunks[index / kChunkLines];
    if (!c) {
        c = std::make_unique_for_overwrite<Chunk>(); // every line is set below
        const size_t first = index / kChunkLines * kChunkLines;
        for (size_t i = 0; i < kChunkLines; ++i)
            (*c)[i] = unmade(first + i);
    }
    return c->data();
}

const THexLine* HexLines::made(size_t index) const
{
    const std::unique_ptr<Chunk>& c = m_chunks[index / kChunkLines];
    return c ? c->data() + index % kChunkLines : nullptr;
}

size_t HexLines::nextMade(size_t index, size_t end) const
{
    end = std::min(end, m_size);
    while (index < end && !m_chunks[index / kChunkLines])
        index = (index / kChunkLines + 1) * kChunkLines;
    return std::min(index, end);
}

size_t HexLines::endOfData() const
{
    for (size_t c = m_chunks.size(); c-- > 0;) {
        if (!m_chunks[c])
            continue;
        for (size_t i = std::min(kChunkLines, m_size - c * kChunkLines); i-- > 0;) {
            if ((*m_chunks[c])[i].HasData)
                return c * kChunkLines + i + 1;
        }
    }
    return 0;
}

void HexLines::appendFresh(size_t n)
{
    // Blank lines at the end stay blank: made before the fresh end moves past them.
    if (m_freshEnd < m_size) {
        for (size_t c = m_freshEnd / kChunkLines; c <= (m_size - 1) / kChunkLines; ++c)
            chunk(c * kChunkLines);
    }
    const size_t first = m_size;
    m_size += n;
    m_freshEnd = m_size;
    m_chunks.resize((m_size + kChunkLines - 1) / kChunkLines);
    // A made chunk that reaches past the old end holds blank lines there.
    for (size_t i = first; i < m_size && made(i); ++i)
        chunk(i)[i % kChunkLines] = unmade(i);
}

void HexLines::resize(size_t n)
{
    // Lines cut off are blank again, should the list grow back over them.
    for (size_t i = n; i < m_size && i % kChunkLines != 0; ++i) {
        if (made(i))
            chunk(i)[i % kChunkLines] = THexLine{};
    }
    m_size = n;
    m_freshEnd = std::min(m_freshEnd, n);
    m_chunks.resize((n + kChunkLines - 1) / kChunkLines);
}

void HexLines::clear()
{
    m_chunks.clear();
    m_size = 0;
    m_freshEnd = 0;
}

HexLines::operator std::vector<THexLine>() const
{
    std::vector<THexLine> lines;
    lines.reserve(m_size);
    for (size_t i = 0; i < m_size; ++i) {
        const THexLine* l = made(i);
        lines.push_back(l ? *l : unmade(i));
    }
    return lines;
}

HexLines& HexLines::operator=(const std::vector<THexLine>& lines)
{
    clear();
    resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        (*this)[i] = lines[i];
    return *this;
}

void THexContainer::initLines()
{
    Lines.appendFresh(kPreparedLines);
}

void THexContainer::fitToEndAdress(int endAdress)
{
    const size_t k = static_cast<size_t>(std::max(endAdress / 16, 0));
    if (Lines.size() <= k)
        Lines.resize(k + 1); // blank padding: no data, all texts empty
    // Lines beyond k go as far as they hold no data.
    if (Lines.size() > k + 1)
        Lines.resize(std::max(k + 1, Lines.endOfData()));
}

void THexContainer::writeBytes(int address, const QByteArray& bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        const int a = address + i;
        const size_t index = static_cast<size_t>(a / 16);
        if (Lines.size() <= index)
            Lines.resize(index + 1);
        THexLine& target = Lines[index];
        target.Adress = static_cast<int32_t>(16 * index);
        PutByte(target, a % 16, static_cast<uint8_t>(bytes[i]));
    }
}

bool THexContainer::getBytesByAdress(uint8_t* buffer, int count, int address) const
{
    bool hasData = false;
    const THexLine* l = nullptr; // the line of the byte before, looked up once per line
    for (int i = 0; i < count; ++i) {
        const int a = address + i;
        const int index = a / 16;
        if (index < 0 || index >= this->count())
            throw ListError(QStringLiteral("List index out of bounds (%1)").arg(index));
        // A line not made yet is fresh or blank: every byte "FF", no data.
        if (i == 0 || a % 16 == 0)
            l = Lines.made(static_cast<size_t>(index));
        buffer[i] = l ? l->byteAt(a % 16) : 0xFF;
        hasData = hasData || (l && l->HasData);
    }
    return hasData;
}

bool THexContainer::rangeHasData(int address, int count) const
{
    if (count <= 0)
        return false;
    // Lines not made yet hold no data.
    const size_t first = static_cast<size_t>(std::max(address / 16, 0));
    const size_t end = std::min(static_cast<size_t>(std::max((address + count - 1) / 16 + 1, 0)), Lines.size());
    for (size_t i = Lines.nextMade(first, end); i < end; i = Lines.nextMade(i + 1, end)) {
        if (Lines.made(i)->HasData)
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

// Applies one record. The prepared lines are made only up to the highest line
// a record writes: the lines above it would hold no data and go again at the
// end of the parse.
THexContainer::RecordResult THexContainer::applyRecord(const char* rec, int len, uint32_t& extended, uint32_t& highest)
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
        const int pairs = dataChars / 2;
        highest = std::max(highest, start + static_cast<uint32_t>(std::max(pairs - 1, 0)));
        if (start / 16u >= lines) {
            // The rest of the file is only read for its highest address.
            return RecordResult::BeyondLines;
        }
        if (pairs > 0) {
            const uint32_t last = std::min(start + static_cast<uint32_t>(pairs - 1), 16u * lines - 1) / 16u;
            if (last >= Lines.size())
                Lines.appendFresh(last + 1 - Lines.size());
        }
        THexLine* current = nullptr; // the line of the byte before, looked up once per line
        for (int j = 0; j < pairs; ++j) {
            const uint32_t a = start + static_cast<uint32_t>(j);
            if (a / 16u >= lines)
                break;
            if (current == nullptr || a % 16u == 0)
                current = &Lines[a / 16u];
            THexLine& l = *current;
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
        return RecordResult::Applied;
    }
    case 1:
        return RecordResult::EndOfFile;
    case 2:
        extended = HexToInt(rec + dataStart, dataChars) * 16u;
        return RecordResult::Applied;
    case 4:
        extended = HexToInt(rec + dataStart, dataChars) * 65536u;
        return RecordResult::Applied;
    default:
        return RecordResult::Applied;
    }
}

QString THexContainer::failureText(RecordResult result, uint32_t highest)
{
    switch (result) {
    case RecordResult::BeyondLines:
        return QStringLiteral("Fehler getItemByStartAdress\nThe highest address in this file is 0x%1: "
                              "this image is not for this target's memory.")
            .arg(QString::number(highest, 16).toUpper().rightJustified(8, QLatin1Char('0')));
    case RecordResult::Applied:
    case RecordResult::EndOfFile:
        break;
    }
    return {};
}

THexRecordFaults THexContainer::loadFromHexFile(const QString& path)
{
    clear();
    uint32_t extended = 0;
    uint32_t highest = 0;
    // The first record that fails the load; the rest are still read for
    // their highest address.
    RecordResult failed = RecordResult::Applied;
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
    // A small file gets a small chunk, and nothing is zeroed that the read
    // overwrites: the fixed cost of a load stays small.
    const qint64 chunkSize = std::clamp<qint64>(file.size(), 1 << 12, 1 << 16);
    const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(chunkSize));
    auto finishLine = [&]() {
        if (recordLength > 0 && record[0] == ':') {
            ++faults.Records;
            if (!RecordIsSound(record, recordLength, cut)) {
                if (faults.Count == 0)
                    faults.FirstLine = lineNumber;
                ++faults.Count;
                if (NotHexLine == 0 && !WrittenPairsAreHex(record, recordLength))
                    NotHexLine = lineNumber;
            }
            RecordResult result = RecordResult::Applied;
            try {
                result = applyRecord(record, recordLength, extended, highest);
            } catch (const HexConvertError& e) {
                // A header field that is no number fails the load; the line says where.
                throw HexConvertError(e.message(), lineNumber);
            }
            running = result != RecordResult::EndOfFile;
            if (result == RecordResult::BeyondLines)
                failed = result;
        }
        recordLength = 0;
        cut = false;
        ++lineNumber;
    };
    bool first = true;
    NotHexLine = 0;
    while (running) {
        const qint64 n = file.read(chunk.get(), chunkSize);
        if (n < 0)
            throw FileError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
        if (n == 0)
            break;
        const char* p = chunk.get();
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
    if (failed != RecordResult::Applied)
        throw ListError(failureText(failed, highest));

    Lines.resize(Lines.endOfData());
    Loaded = true;
    return faults;
}

int THexContainer::loadFromBinaryFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    if (file.size() > static_cast<qint64>(kPreparedLines) * 16)
        throw ListError(QStringLiteral("Fehler getItemByStartAdress"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()));
    FileDate = FileDateOf(path);
    clear();
    const auto size = static_cast<size_t>(bytes.size());
    Lines.appendFresh((size + 15) / 16);
    for (size_t i = 0; i < size; ++i)
        PutByte(Lines[i / 16], static_cast<int>(i % 16), static_cast<uint8_t>(bytes[static_cast<qsizetype>(i)]));
    Loaded = true;
    return bytes.size();
}
