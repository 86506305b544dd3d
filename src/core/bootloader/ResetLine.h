#pragma once

// The modem line(s) that reset a board when pulsed ("auto-reset"): many
// boards couple DTR or RTS to the microcontroller's reset. None leaves the
// lines alone.
enum class ResetLine {
    None,
    Dtr,
    Rts,
    DtrRts, // both at once
};
