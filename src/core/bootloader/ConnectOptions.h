#pragma once

#include "bootloader/ResetLine.h"

// How the connect loop looks for the bootloader.
struct ConnectOptions {
    // How long it waits; 0: until stopped.
    int TimeoutMs = 0;
    // Auto-reset: the line(s) pulsed to start the board's bootloader, before
    // the first identify and whenever the prompt would come up; or the
    // 1200 bit/s touch, before the first identify only.
    ResetLine AutoReset = ResetLine::None;
    // The port was chosen as the only USB serial port (kavrito-cli --port
    // auto): when it goes away while connecting, the USB serial port that
    // appears is taken, whatever its name. The link follows it.
    bool AutomaticPort = false;
    // After the application started, the line stays open at this speed for a
    // serial monitor (JobFrontend::Taker); 0: the job closes it as usual.
    int KeepLineAtBaud = 0;
};
