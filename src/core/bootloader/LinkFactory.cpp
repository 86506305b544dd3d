#include "bootloader/LinkFactory.h"

#include "bootloader/SerialLink.h"

std::unique_ptr<BootloaderLink> MakeLink(const QString& portName, MessageLog& log, bool automaticPort)
{
    return std::make_unique<SerialLink>(portName, log, automaticPort);
}
