#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Reads hexadecimal text left to right ("0".."9", "A".."F", any case); wraps
// in 32 bits; empty text is 0. Anything else throws HexConvertError("No Hex-Number").
uint32_t HexToInt(const char* text, int length);
uint32_t HexToInt(const QString& text);

// One 16-byte line of an image, held as the file's hexadecimal text. Fixed
// size so that the 262145 prepared lines cost one allocation in all. A
// value-initialized line is a blank one.
struct THexLine {
    char Pairs[32];      // the Data pairs, position 0 first, in the file's case
    uint8_t Count = 0;   // number of pairs held
    bool HasData = false;
    int32_t Adress = -1; // first byte address; -1 for a blank line (all texts empty)

    // Upper-case hexadecimal number of pairs ("0" for a fresh line, empty for a blank one).
    QString ByteCount() const;
    QString Data() const { return QString::fromLatin1(Pairs, Count * 2); }
    QString LineAdress() const;
    // Pair n (1..16) when the line holds it, else "FF".
    QString getByteText(int n) const;
    const char* pairAt(int position) const; // 0-based position; "FF" beyond Count
    uint8_t byteAt(int position) const;     // HexToInt of pairAt
};

// Records the parser took although their checksum or their length disagrees
// with their byte count. Stored files may rely on that, so they load; the load
// report names them.
struct THexRecordFaults {
    int Count = 0;     // records affected
    int FirstLine = 0; // text line of the first one, counted from 1; 0 when none
    int Records = 0;   // records of any kind in the file, sound or not
};

// The line list of an image, used like a vector of lines. Lines live in
// chunks that are made when a line in them is first asked for by reference;
// until then every line of a chunk is a fresh line as the parser prepares it
// (below the fresh end) or a blank one (from there on). So an image costs
// memory and time for the lines it writes, not for the address space below
// them or the padding to the memory size after them.
class HexLines {
public:
    static constexpr size_t kChunkLines = 128;

    HexLines() = default;
    HexLines(const HexLines& other);
    HexLines& operator=(const HexLines& other);
    HexLines(HexLines&&) noexcept = default;
    HexLines& operator=(HexLines&&) noexcept = default;
    ~HexLines() = default;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    const THexLine& operator[](size_t index) const { return chunk(index)[index % kChunkLines]; }
    THexLine& operator[](size_t index) { return chunk(index)[index % kChunkLines]; }
    const THexLine& back() const { return (*this)[m_size - 1]; }
    THexLine& back() { return (*this)[m_size - 1]; }

    // The line when its chunk is made; null for a line that is still fresh or
    // blank (no data, every byte "FF"). Makes nothing.
    const THexLine* made(size_t index) const;
    // The first line from `index` on, and before `end`, whose chunk is made;
    // else end (at most size()).
    size_t nextMade(size_t index, size_t end) const;
    // One past the last line that has data; 0 when none has.
    size_t endOfData() const;

    void appendFresh(size_t n); // prepared lines: address set, no data
    void resize(size_t n);      // lines added are blank
    void pop_back() { resize(m_size - 1); }
    void clear();

    // Whole copies, for code that keeps an image aside and puts it back.
    operator std::vector<THexLine>() const;
    HexLines& operator=(const std::vector<THexLine>& lines);

private:
    using Chunk = std::array<THexLine, kChunkLines>;
    THexLine* chunk(size_t index) const; // makes it when missing
    THexLine unmade(size_t index) const;  // what a line of a missing chunk reads as

    mutable std::vector<std::unique_ptr<Chunk>> m_chunks;
    size_t m_size = 0;
    size_t m_freshEnd = 0; // lines of missing chunks below this are fresh, the others blank
};

// An image of 16-byte lines: line i covers byte addresses 16*i .. 16*i+15.
class THexContainer {
public:
    static constexpr int kPreparedLines = 0x40001;

    HexLines Lines;
    bool Loaded = false;
    bool Invalid = true;
    QString FileName;
    double FileDate = 0.0; // days since 1899-12-30, local time
    // The text line of the first record whose data pairs hold a character
    // that is no hex digit (reading those bytes fails); 0 when none.
    int NotHexLine = 0;

    int count() const { return static_cast<int>(Lines.size()); }
    const THexLine& line(int index) const { return Lines[static_cast<size_t>(index)]; }

    void clear() { Lines.clear(); }
    void initLines();
    void fitToEndAdress(int endAdress);
    // Fills buffer[0..count-1] from `address` on (0xFF where nothing is written);
    // true when a touched line has data. Throws ListError past the last line.
    bool getBytesByAdress(uint8_t* buffer, int count, int address) const;
    // True when a line touched by the range has data; no byte is converted.
    bool rangeHasData(int address, int count) const;
    THexLine& getItemByStartAdress(const QString& adressText);
    // Parses an Intel HEX file (a UTF-8 byte-order mark at its start is
    // skipped). Throws HexConvertError (with the line of the record), ListError
    // or FileError; on a throw the lines are left half-filled and the flags
    // untouched.
    THexRecordFaults loadFromHexFile(const QString& path);
    // Takes the whole file as bytes from address 0 (a binary EEPROM file);
    // every byte counts as data. Returns the number of bytes. Throws
    // FileError, or ListError when the file is larger than any memory.
    int loadFromBinaryFile(const QString& path);
    // Whether any line holds data.
    bool holdsData() const { return Lines.endOfData() > 0; }
    // Puts `bytes` into the image from `address` on, as data (a board's
    // serial number); lines grow as needed.
    void writeBytes(int address, const QByteArray& bytes);

private:
    // What one record did to the lines.
    enum class RecordResult {
        Applied,    // taken, or a kind that changes nothing
        EndOfFile,  // the end-of-file record: the parse stops
        BeyondLines // data that starts above the prepared lines: not for this memory
    };
    // `highest` grows to the last byte address of every data record.
    RecordResult applyRecord(const char* record, int length, uint32_t& extended, uint32_t& highest);
    // The load's error text for a result that fails it; empty for the others.
    static QString failureText(RecordResult result, uint32_t highest);
};

// File modification time as a day count since 1899-12-30 (local time).
double FileDateOf(const QString& path);
