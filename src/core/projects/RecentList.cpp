#include "projects/RecentList.h"

#include <filesystem>
#include <system_error>

namespace {

#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
constexpr bool kUsualFileSystemFoldsCase = true;
#else
constexpr bool kUsualFileSystemFoldsCase = false;
#endif

std::filesystem::path NativePath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

}  // namespace

bool SameRecentPath(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    if (a.compare(b, Qt::CaseInsensitive) != 0)
        return false;
    // One file under two spellings, or two files: only the file system knows.
    std::error_code error;
    const bool same = std::filesystem::equivalent(NativePath(a), NativePath(b), error);
    return error ? kUsualFileSystemFoldsCase : same;
}

void AddRecentEntry(QStringList& list, const QString& entry)
{
    qsizetype found = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (SameRecentPath(list.at(i), entry)) {
            found = i;
            break;
        }
    }
    if (found < 0)
        list.prepend(entry);
    else
        list.move(found, 0);
    while (list.size() > kRecentListLimit)
        list.removeLast();
}
