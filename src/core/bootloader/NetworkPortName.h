#pragma once

#include "bootloader/ResetLine.h"

#include <QString>

// A port on another machine, by the names users know from other tools:
//   rfc2217://HOST:PORT   Telnet with the COM port option (RFC 2217): the
//                         line is set up and DTR and RTS are switched over it
//   socket://HOST:PORT    a plain TCP stream to a server whose serial side
//   net:HOST:PORT         is set up already; no line control
// HOST is a name, an IPv4 address or an IPv6 address in brackets
// ("[::1]"). The scheme is taken in any case.
struct NetworkPort {
    enum class Kind { Rfc2217, RawTcp };
    Kind How = Kind::Rfc2217;
    QString Host; // without the brackets of an IPv6 address
    int Port = 0; // 1 to 65535
};

// True when `name` is meant as a network port (it starts with one of the
// schemes above), whether it is well formed or not.
bool IsNetworkPortName(const QString& name);

// Takes a network port name apart; false with `problem` saying what is wrong
// with it in words for the user ("no port number after the host: ...").
bool ParseNetworkPort(const QString& name, NetworkPort& out, QString& problem);

// Why a port of this kind cannot do `reset`; empty when it can. A plain TCP
// stream carries no modem lines.
QString NetworkResetProblem(const NetworkPort& port, ResetLine reset);

// What is wrong with `name` as a port for a job with `reset`: empty for a
// local port name (it is looked for when the job opens it) and for a network
// port that is well formed and can do the reset.
QString PortNameProblem(const QString& name, ResetLine reset);

// A name for the port's own file ("rfc2217-localhost-4000"), without the
// characters a file name should not have.
QString NetworkPortFileName(const NetworkPort& port);
