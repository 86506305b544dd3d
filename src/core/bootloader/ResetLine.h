#pragma once

// The modem line(s) that reset a board when pulsed ("auto-reset"): many
// boards couple DTR or RTS to the microcontroller's reset. None leaves the
// lines alone. Touch1200 pulses no line: the port is opened at 1200 bit/s and
// closed again, which sends a board whose application runs its own USB port
// into its bootloader.
enum class ResetLine {
    None,
    Dtr,
    Rts,
    DtrRts, // both at once
    Touch1200,
};
