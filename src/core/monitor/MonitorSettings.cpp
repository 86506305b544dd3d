/*
 * Keeps the line endings in one table, so that the bytes sent, the name shown and the word parsed
 * for an ending come from the same row, and holds the list of usual baud rates.
 */
#include "monitor/MonitorSettings.h"

#include <algorithm>
#include <array>

namespace {

struct EndingName {
    LineEnding Ending;
    const char* Name;
    const char* Bytes;
};

constexpr std::array<EndingName, 4> kEndings{{
    {LineEnding::None, "none", ""},
    {LineEnding::Lf, "lf", "\n"},
    {LineEnding::Cr, "cr", "\r"},
    {LineEnding::CrLf, "crlf", "\r\n"},
}};

// A value that matches no row gets the first one, None, so the callers can use the result without
// a check.
const EndingName& Find(LineEnding ending)
{
    const auto* found = std::find_if(kEndings.begin(), kEndings.end(), [&](const EndingName& e) { return e.Ending == ending; });
    return found != kEndings.end() ? *found : kEndings.front();
}

}  // namespace

QByteArray LineEndingBytes(LineEnding ending)
{
    return QByteArray(Find(ending).Bytes);
}

std::optional<LineEnding> ParseLineEnding(QStringView text)
{
    for (const EndingName& e : kEndings) {
        // The whole word has to match: "CRLF" gives CrLf, while "cr" followed by a blank gives
        // nothing.
        if (text.compare(QLatin1StringView(e.Name), Qt::CaseInsensitive) == 0)
            return e.Ending;
    }
    return std::nullopt;
}

QString LineEndingName(LineEnding ending)
{
    return QString::fromLatin1(Find(ending).Name);
}

const std::vector<int>& CommonBaudRates()
{
    // 250000 is the bootloader's own speed; the rest are what boards' UARTs
    // and USB bridges are usually set to.
    static const std::vector<int> rates{300,    600,    1200,   2400,   4800,   9600,    14400,   19200,
                                        28800,  38400,  57600,  74880,  115200, 230400,  250000,  460800,
                                        500000, 921600, 1000000, 1500000, 2000000};
    return rates;
}
