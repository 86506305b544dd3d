#pragma once

// The sockets of the network link (NetworkLink). NetworkLinkPosix.cpp answers
// for every POSIX system; NetworkLinkOther.cpp is the plain answer of the
// others (no network ports). The link runs on a job's worker thread, which
// has no event loop: every call here returns at once or waits in poll()
// with a time-out.

#include <QString>

#include <cstdint>

namespace NetworkPlatform {

// Connects to `host` (a name or an address) on `port` within `timeoutMs`,
// trying each address the name has: a non-blocking socket with TCP_NODELAY
// and keep-alive on, or -1 with `error` saying why in the system's words
// ("connection refused", "name not resolved: ..."). `address` gets the
// address it connected to ("127.0.0.1 port 4000").
intptr_t Connect(const QString& host, int port, int timeoutMs, QString& error, QString& address);

void Close(intptr_t socket);

// Sends what the system takes now: the bytes sent, 0 when it takes none now,
// -1 when the connection failed (`error` says why).
int64_t SendNow(intptr_t socket, const uint8_t* data, int64_t count, QString& error);

// Takes what has come: the bytes read, 0 when nothing is there now, -1 when
// the server closed the connection or it failed (`error` says which). Asks
// again for the quick acknowledgement that Linux forgets after each read, so
// that a reply in two segments is not held for the delayed one.
int64_t ReceiveNow(intptr_t socket, uint8_t* buffer, int64_t count, QString& error);

// Waits up to `timeoutMs` for the socket to have bytes (or an end) to read,
// or room to write; false when the time passed.
bool WaitReadable(intptr_t socket, int timeoutMs);
bool WaitWritable(intptr_t socket, int timeoutMs);

}  // namespace NetworkPlatform
