#pragma once

// The speed of a serial line in bit/s, any rate (250000 and 2000000 as well
// as the standard ones), through Linux's termios2. A file of its own:
// termios2 clashes with <termios.h>.

// The speed in bit/s the client of a pseudo-terminal set: read through
// either end (the master end reports its slave's settings). 0 when it cannot
// be read.
int ReadLineSpeed(int fd);

// Sets both directions of a line to `baud` bit/s; false when refused.
bool SetLineSpeed(int fd, int baud);

