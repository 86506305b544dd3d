#pragma once

#include <QString>

#include <memory>

class BootloaderLink;
class MessageLog;

// The link a port name stands for: a serial port by name or device path
// ("ttyUSB0", "/dev/ttyACM0", "/dev/serial/by-id/..."), or a port on another
// machine through a network serial server ("rfc2217://HOST:PORT",
// "socket://HOST:PORT", "net:HOST:PORT"; NetworkPortName.h). Its trace lines go to
// `log`. With `automaticPort` the name was chosen as the only USB serial
// port, and a port that comes back under another name is followed. The link
// belongs to the thread that makes it.
std::unique_ptr<BootloaderLink> MakeLink(const QString& portName, MessageLog& log, bool automaticPort = false);
