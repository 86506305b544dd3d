#pragma once

#include <QKeyCombination>

// The main window's keys, in one place so that none is given twice.
namespace Keys {

// The six jobs: the function keys for the flash, with Shift for the EEPROM.
inline constexpr QKeyCombination ProgramFlash{Qt::Key_F5};
inline constexpr QKeyCombination VerifyFlash{Qt::Key_F6};
inline constexpr QKeyCombination EraseFlash{Qt::Key_F7};
inline constexpr QKeyCombination ProgramEeprom{Qt::SHIFT, Qt::Key_F5};
inline constexpr QKeyCombination VerifyEeprom{Qt::SHIFT, Qt::Key_F6};
inline constexpr QKeyCombination EraseEeprom{Qt::SHIFT, Qt::Key_F7};
// Kept for the job panel's Stop button: a key far from the job keys, which
// no other control takes (Escape closes the about panel).
inline constexpr QKeyCombination StopJob{Qt::CTRL, Qt::Key_Period};
inline constexpr QKeyCombination About{Qt::Key_F1};
inline constexpr QKeyCombination CloseAbout{Qt::Key_Escape};
inline constexpr QKeyCombination Quit{Qt::CTRL, Qt::Key_Q};
// Opens the serial monitor; in the monitor, back to the main window.
inline constexpr QKeyCombination SerialMonitor{Qt::CTRL | Qt::SHIFT, Qt::Key_M};

}  // namespace Keys
