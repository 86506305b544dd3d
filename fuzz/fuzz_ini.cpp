// The INI text model: any bytes load, the text written reads back the same,
// and an entry that passes the check reads back as it was stored.

#include "FuzzSupport.h"

#include "app/IniFile.h"
#include "app/Settings.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace {

// Takes a piece of the input: one length byte, then that many bytes.
QString Piece(const uint8_t*& p, const uint8_t* end)
{
    if (p >= end)
        return {};
    const size_t want = *p % 48;
    ++p;
    const size_t n = std::min<size_t>(want, static_cast<size_t>(end - p));
    const QString out = QString::fromUtf8(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
    p += n;
    return out;
}

// What a read of a value stored as `v` gives, when the stored bytes say
// exactly that.
bool ReadsBackAsIs(const QString& v)
{
    if (v != v.trimmed() || v.size() > IniFile::kMaxValueLength)
        return false;
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return false;
    return QString::fromUtf8(v.toUtf8()) == v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first bytes name up to three entries; all of the input is the file.
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    IniFile ini(text);
    const QByteArray once = ini.toBytes();
    FUZZ_CHECK(IniFile(once).toBytes() == once);
    // The model of a file too large to hold reads like the whole text while
    // no line is longer than it keeps.
    QByteArray copy = text;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    const std::optional<IniFile> keys = IniFile::readKeys(device);
    FUZZ_CHECK(keys.has_value());
    const bool keysAlike = text.size() <= IniFile::kLargeLineKept;

    for (int i = 0; i < 3 && p < end; ++i) {
        const QString section = Piece(p, end);
        const QString key = Piece(p, end);
        const QString value = Piece(p, end);
        const std::optional<QString> before = ini.value(section, key);
        if (keysAlike && i == 0)
            FUZZ_CHECK(keys->value(section, key) == before);
        if (!IniFile::checkEntry(section, key, value).isEmpty())
            continue;
        ini.setValue(section, key, value);
        const std::optional<QString> stored = ini.value(section, key);
        FUZZ_CHECK(stored.has_value());
        if (ReadsBackAsIs(value))
            FUZZ_CHECK(*stored == value);
        // What was written reads back the same from the file's bytes.
        const QByteArray bytes = ini.toBytes();
        IniFile reread(bytes);
        FUZZ_CHECK(reread.toBytes() == bytes);
        FUZZ_CHECK(reread.value(section, key) == stored);
        // The typed reading never fails on what is stored.
        (void)ParseProfileInt(*stored);
        (void)before;
    }
    if (p < end) {
        const QString section = Piece(p, end);
        const bool had = ini.hasSection(section);
        FUZZ_CHECK(ini.eraseSection(section) == had);
        FUZZ_CHECK(!ini.hasSection(section));
        FUZZ_CHECK(!IniFile(ini.toBytes()).hasSection(section));
    }
    return 0;
}
