// The device a project names (the Atmel Studio <avrdevice>, the BASCOM
// $regfile, the Arduino build's board), in the target table's spelling, and
// whether each of the six targets runs what was built for it.

#include "TestSupport.h"
#include "memory/MicroModul.h"
#include "projects/ProjectDevice.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Named {
    const char* Given;
    const char* Device; // "" for none
};

TEST(ProjectDevice, NamesAsTheToolsWriteThemInTheTargetTablesSpelling)
{
    const Named avrdevices[] = {
        {"ATmega2560", "ATmega2560"}, {"ATmega128A", "ATmega128A"},   {"atmega128", "ATmega128"},
        {"ATXMEGA128A1U", "ATxmega128A1U"}, {"ATxmega32A4", "ATxmega32A4"}, {"ATSAMD21J17A", "SAMD21J17A"},
        {"SAMD21J17A", "SAMD21J17A"}, {"ATtiny85", "ATtiny85"},       {" ATmega328P ", "ATmega328P"},
        {"", ""},
    };
    for (const Named& n : avrdevices)
        EXPECT_EQ(NormalisedDevice(QLatin1String(n.Given)), QLatin1String(n.Device)) << n.Given;

    const Named regfiles[] = {
        {"m2560def.dat", "ATmega2560"},     {"xm128a1udef.dat", "ATxmega128A1U"}, {"xm128a1def.dat", "ATxmega128A1"},
        {"m128def.dat", "ATmega128"},       {"m128adef.dat", "ATmega128A"},       {"xm32a4def.dat", "ATxmega32A4"},
        {"M2560DEF.DAT", "ATmega2560"},     {"m328pdef.dat", "ATmega328P"},       {"attiny13.dat", "ATtiny13"},
        {"C:\\BASCOM\\m128def.dat", "ATmega128"}, {"2313def.dat", ""},             {"mydef.dat", ""},
        {"", ""},
    };
    for (const Named& n : regfiles)
        EXPECT_EQ(DeviceOfRegfile(QLatin1String(n.Given)), QLatin1String(n.Device)) << n.Given;

    const Named boards[] = {
        {"arduino:avr:mega:cpu=atmega2560", "ATmega2560"},
        {"arduino:avr:mega:cpu=atmega1280", "ATmega1280"},
        {"arduino:avr:mega", "ATmega2560"},
        {"arduino:avr:uno", "ATmega328P"},
        {"arduino:avr:nano:cpu=atmega328old", "ATmega328"},
        {"arduino:avr:pro:cpu=16MHzatmega328", "ATmega328"},
        {"arduino:avr:leonardo", "ATmega32U4"},
        {"arduino:samd:arduino_zero_native", "SAMD21G18A"},
        {"arduino:samd:mkrzero", "SAMD21G18A"},
        {"MegaCore:avr:128:bootloader=no_bootloader,eeprom=keep,BOD=2v7,LTO=Os,clock=8MHz_internal", "ATmega128"},
        {"MegaCore:avr:2560", "ATmega2560"},
        {"MightyCore:avr:32", "ATmega32"},
        {"esp32:esp32:esp32:FlashMode=dio", ""},
        {"arduino:avr", ""},
        {"", ""},
    };
    for (const Named& n : boards)
        EXPECT_EQ(DeviceOfFqbn(QLatin1String(n.Given)), QLatin1String(n.Device)) << n.Given;
}

TEST(ProjectDevice, EachTargetRunsItsOwnChipAndWhatIsSafeOnIt)
{
    struct Case {
        const char* Device;
        const char* Target; // a target's microcontroller
        DeviceFit Fit;
    };
    const Case cases[] = {
        {"ATmega128A", "ATmega128A", DeviceFit::Fits},
        // The "A" part is the same chip from a newer process.
        {"ATmega128", "ATmega128A", DeviceFit::Fits},
        {"ATmega2560", "ATmega2560", DeviceFit::Fits},
        {"ATmega2560", "ATmega128A", DeviceFit::Differs},
        {"ATmega1280", "ATmega2560", DeviceFit::Differs},
        {"ATmega328P", "ATmega2560", DeviceFit::Differs},
        {"ATmega64", "ATmega128A", DeviceFit::Differs},
        {"ATxmega128A1", "ATxmega128A1", DeviceFit::Fits},
        // The USB part runs the plain part's build, not the other way round.
        {"ATxmega128A1", "ATxmega128A1U", DeviceFit::Fits},
        {"ATxmega128A1U", "ATxmega128A1", DeviceFit::Differs},
        {"ATxmega128A1U", "ATxmega128A1U", DeviceFit::Fits},
        {"ATxmega32A4", "ATxmega32A4", DeviceFit::Fits},
        {"ATxmega32A4U", "ATxmega32A4", DeviceFit::Differs},
        {"ATxmega128A1", "ATmega128A", DeviceFit::Differs},
        {"SAMD21J17A", "SAMD21J17A", DeviceFit::Fits},
        {"SAMD21G18A", "SAMD21J17A", DeviceFit::Differs},
        {"", "ATmega2560", DeviceFit::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitOf(QLatin1String(c.Device), QLatin1String(c.Target)), c.Fit) << c.Device << " on " << c.Target;

    // Every target's own name fits itself, and no other target.
    for (const ModulRow& a : kModulTable) {
        for (const ModulRow& b : kModulTable) {
            const bool compatible = QLatin1String(a.MicrocontrollerName) == QLatin1String(b.MicrocontrollerName) ||
                                    (QLatin1String(a.MicrocontrollerName) == QLatin1String("ATxmega128A1") &&
                                     QLatin1String(b.MicrocontrollerName) == QLatin1String("ATxmega128A1U"));
            EXPECT_EQ(FitOf(NormalisedDevice(QLatin1String(a.MicrocontrollerName)), QLatin1String(b.MicrocontrollerName)),
                      compatible ? DeviceFit::Fits : DeviceFit::Differs)
                << a.MicrocontrollerName << " on " << b.MicrocontrollerName;
        }
    }
}

TEST(ProjectDevice, ReadFromTheProjectFilesAndTheBuildFolders)
{
    QTemporaryDir dir;
    struct Case {
        const char* Name;
        ProjectKind Kind;
        QString Path;
        const char* Device;
    };
    const Case cases[] = {
        {"Atmel Studio C project", ProjectKind::AtmelStudio, FixturePath(QStringLiteral("projects/Blink.cproj")), "ATxmega32A4"},
        {"Atmel Studio assembler project", ProjectKind::AtmelStudio, FixturePath(QStringLiteral("projects/Blink.asmproj")),
         "ATxmega32A4"},
        {"BASCOM program", ProjectKind::Bascom, FixturePath(QStringLiteral("projects/clock.bas")), "ATxmega32A4"},
        {"BASCOM program in capitals", ProjectKind::Bascom,
         WriteFile(dir, QStringLiteral("a.bas"), "' LED\r\n$REGFILE = \"M2560DEF.DAT\"   ' the Mega\r\n"), "ATmega2560"},
        {"a $regfile in a comment only", ProjectKind::Bascom,
         WriteFile(dir, QStringLiteral("b.bas"), "' uses $regfile = \"m2560def.dat\" elsewhere\r\nEnd\r\n"), ""},
        {"BASCOM without $regfile", ProjectKind::Bascom, FixturePath(QStringLiteral("projects/include.bas")), ""},
        {"Atmel Studio project of a SAM part", ProjectKind::AtmelStudio,
         WriteFile(dir, QStringLiteral("s.cproj"), "<Project>\n  <avrdevice>ATSAMD21J17A</avrdevice>\n</Project>\n"),
         "SAMD21J17A"},
        {"empty device element", ProjectKind::AtmelStudio,
         WriteFile(dir, QStringLiteral("e.cproj"), "<Project>\n<avrdevice/>\n</Project>\n"), ""},
        {"no such file", ProjectKind::AtmelStudio, dir.filePath(QStringLiteral("gone.cproj")), ""},
        {"LunaAVR program", ProjectKind::Luna, FixturePath(QStringLiteral("projects/led.luna")), "ATxmega32A4"},
        {"an image names no project", ProjectKind::Flash, FixturePath(QStringLiteral("projects/led.luna")), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectDevice(c.Kind, c.Path), QLatin1String(c.Device)) << c.Name;

    // arduino-builder and arduino-cli write the board into the build; an
    // exported build is named after it.
    QDir(dir.path()).mkpath(QStringLiteral("arduino_build_1"));
    WriteFile(dir, QStringLiteral("arduino_build_1/build.options.json"),
              "{\n  \"builtInLibrariesFolders\": \"\",\n  \"fqbn\": \"arduino:avr:mega:cpu=atmega2560\",\n"
              "  \"sketchLocation\": \"/home/u/Arduino/Blink/Blink.ino\"\n}\n");
    QDir(dir.path()).mkpath(QStringLiteral("Blink/build/arduino.samd.mkrzero"));
    QDir(dir.path()).mkpath(QStringLiteral("arduino_build_2"));
    EXPECT_EQ(ArduinoBuildDevice(dir.filePath(QStringLiteral("arduino_build_1"))), QStringLiteral("ATmega2560"));
    EXPECT_EQ(ArduinoBuildDevice(dir.filePath(QStringLiteral("Blink/build/arduino.samd.mkrzero"))), QStringLiteral("SAMD21G18A"));
    EXPECT_EQ(ArduinoBuildDevice(dir.filePath(QStringLiteral("arduino_build_2"))), QString());
}

}  // namespace
