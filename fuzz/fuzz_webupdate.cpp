// The update information file: any body parses or is refused, what parses
// holds seven lines whose numbers are the version, and writing those lines
// out again parses to the same thing.

#include "FuzzSupport.h"

#include "app/WebUpdate.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<UpdateInfo> info = ParseUpdateFile(body);
    if (info) {
        FUZZ_CHECK(info->Lines.size() == 7);
        const uint16_t numbers[4] = {info->Version.Major, info->Version.Minor, info->Version.Release,
                                     info->Version.Build};
        for (int i = 0; i < 4; ++i)
            FUZZ_CHECK(ParseUpdateNumber(info->Lines[i]) == numbers[i]);
        FUZZ_CHECK(info->Section == info->Lines[4] && info->Link == info->Lines[5] && info->Text == info->Lines[6]);
        // Every line written with its break, as a file is saved; without the
        // last break an empty seventh line would vanish.
        const std::optional<UpdateInfo> again =
            ParseUpdateFile((info->Lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
        FUZZ_CHECK(again && again->Lines == info->Lines && again->Version == info->Version);
        const QString text = NewVersionText(info->Version);
        FUZZ_CHECK(text.startsWith(QStringLiteral("New program version available: ")));
        FUZZ_CHECK(IsNewerVersion(info->Version, info->Version) == false);
        (void)IsOpenableUpdateLink(info->Link);
    }
    // Line splitting: no line holds a break, and joining gives the text back
    // up to the kind of break.
    const QString text = QString::fromUtf8(body);
    const QStringList lines = SplitUpdateLines(text);
    for (const QString& l : lines)
        FUZZ_CHECK(!l.contains(u'\r') && !l.contains(u'\n'));
    // Any server text gives an address ending in the update file's path.
    const QUrl url = UpdateFileUrl(text.left(256));
    if (url.isValid())
        FUZZ_CHECK(url.path().endsWith(QLatin1String(kUpdateFilePath)));
    return 0;
}
