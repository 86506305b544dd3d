#include "bootloader/LinkFactory.h"

#include "bootloader/NetworkLink.h"
#include "bootloader/NetworkPortName.h"
#include "bootloader/SerialLink.h"

std::unique_ptr<BootloaderLink> MakeLink(const QString& portName, MessageLog& log, bool automaticPort)
{
    // A malformed network name still gets its link: its open says what is wrong.
    if (IsNetworkPortName(portName))
        return std::make_unique<NetworkLink>(portName, log);
    return std::make_unique<SerialLink>(portName, log, automaticPort);
}
