#include "projects/RecentList.h"

void AddRecentEntry(QStringList& list, const QString& entry)
{
    qsizetype found = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(entry, Qt::CaseInsensitive) == 0) {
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
