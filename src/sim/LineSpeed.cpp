#include "LineSpeed.h"

#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>

int ReadLineSpeed(int fd)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    // The kernel keeps c_ispeed and c_ospeed for every rate, a standard one
    // as well as one set with BOTHER. A receiver listens at its input speed.
    return static_cast<int>(tio.c_ispeed != 0 ? tio.c_ispeed : tio.c_ospeed);
}

bool SetLineSpeed(int fd, int baud)
{
    struct termios2 tio {};
    if (baud <= 0 || ::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

#else
#include <termios.h>

// Elsewhere speed_t holds the rate itself.
int ReadLineSpeed(int fd)
{
    termios tio{};
    return tcgetattr(fd, &tio) == 0 ? static_cast<int>(cfgetispeed(&tio)) : 0;
}

bool SetLineSpeed(int fd, int baud)
{
    termios tio{};
    return baud > 0 && tcgetattr(fd, &tio) == 0 && cfsetspeed(&tio, static_cast<speed_t>(baud)) == 0
           && tcsetattr(fd, TCSANOW, &tio) == 0;
}
#endif
