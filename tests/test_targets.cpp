#include "memory/MicroModul.h"

#include <gtest/gtest.h>

namespace {

struct Derived {
    int Row;
    int ApplicationSize;
    int ApplicationPages;
    int EraseRows;
    int EepromPages;
};

TEST(TargetTable, DerivedValuesOfEveryRow)
{
    const Derived expected[] = {
        {0, 126976, 496, 496, 512}, {1, 258048, 1008, 1008, 512}, {2, 131072, 256, 256, 64},
        {3, 131072, 256, 256, 64},  {4, 32768, 128, 128, 32},     {5, 112640, 1760, 440, 2048},
    };
    for (const Derived& d : expected) {
        TMicroModul m;
        SelectModul(m, d.Row);
        SCOPED_TRACE(d.Row);
        EXPECT_EQ(m.ApplicationSize(), d.ApplicationSize);
        EXPECT_EQ(m.ApplicationPages(), d.ApplicationPages);
        EXPECT_EQ(m.EraseRows(), d.EraseRows);
        EXPECT_EQ(m.EepromPages(), d.EepromPages);
        EXPECT_EQ(m.BaudRate, 250000);
        EXPECT_EQ(m.BootloaderIdentifier.size(), 31);
    }
}

TEST(TargetTable, IdentifiersAndNames)
{
    TMicroModul m;
    SelectModul(m, 5);
    EXPECT_EQ(m.BootloaderIdentifier, QStringLiteral("<CORVEX-F") + QString(21, QLatin1Char(' ')) + QStringLiteral(">"));
    EXPECT_EQ(m.MicrocontrollerName, QStringLiteral("SAMD21J17A"));
    SelectModul(m, 3);
    EXPECT_EQ(m.ModulName, QStringLiteral("Corvex-D"));
    EXPECT_EQ(m.BootloaderIdentifier, QStringLiteral("Corvex-D") + QString(23, QLatin1Char(' ')));
}

TEST(TargetTable, SelectOverwritesEveryFieldAndIgnoresBadRows)
{
    TMicroModul m;
    EXPECT_EQ(m.ApplicationPages(), 0);
    EXPECT_EQ(m.ApplicationSize(), 1);

    SelectModul(m, 0);
    SelectModul(m, 5);
    EXPECT_EQ(m.FlashStartAdress, 0x4800);
    EXPECT_EQ(m.FlashRowPages, 4);
    EXPECT_FALSE(m.AvrFamily);
    EXPECT_EQ(m.EepromSize, 0x20000);

    for (int bad : {-1, kModulCount, 1000}) {
        EXPECT_TRUE(SelectModul(m, bad));
        EXPECT_EQ(m.ModulName, QStringLiteral("CORVEX-F"));
    }
    SelectModul(m, 0);
    EXPECT_EQ(m.FlashStartAdress, 0);
    EXPECT_TRUE(m.AvrFamily);
}

TEST(TargetTable, FindModulRowByNameOrNumber)
{
    EXPECT_EQ(FindModulRow(QStringLiteral("corvex-d")), 3);
    EXPECT_EQ(FindModulRow(QStringLiteral("CORVEX-F")), 5);
    EXPECT_EQ(FindModulRow(QStringLiteral("4")), 4);
    EXPECT_EQ(FindModulRow(QString::number(kModulCount)), -1);
    EXPECT_EQ(FindModulRow(QStringLiteral("-1")), -1);
    EXPECT_EQ(FindModulRow(QStringLiteral("ATmega128A")), -1);
}

}  // namespace
