#include "bootloader/NetworkPortName.h"

#include <algorithm>

namespace {

struct Scheme {
    const char* Prefix;
    NetworkPort::Kind How;
};

constexpr Scheme kSchemes[] = {
    {"rfc2217://", NetworkPort::Kind::Rfc2217},
    {"socket://", NetworkPort::Kind::RawTcp},
    {"net:", NetworkPort::Kind::RawTcp},
};

const Scheme* SchemeOf(const QString& name)
{
    for (const Scheme& s : kSchemes) {
        if (name.startsWith(QLatin1String(s.Prefix), Qt::CaseInsensitive))
            return &s;
    }
    return nullptr;
}

bool HostNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.') ||
           c == QLatin1Char('_');
}

// Hex digits and colons (an embedded IPv4 part with dots), at least two
// colons, and an optional "%zone" after it; the system's resolver judges
// the rest.
bool LooksLikeIpv6(const QString& text)
{
    const qsizetype zone = text.indexOf(QLatin1Char('%'));
    const QString address = zone < 0 ? text : text.left(zone);
    if (address.count(QLatin1Char(':')) < 2)
        return false;
    const bool plain = std::all_of(address.begin(), address.end(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) ||
               c == QLatin1Char(':') || c == QLatin1Char('.');
    });
    if (!plain)
        return false;
    if (zone < 0)
        return true;
    const QString name = text.mid(zone + 1);
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), HostNameChar);
}

}  // namespace

bool IsNetworkPortName(const QString& name)
{
    return SchemeOf(name) != nullptr;
}

bool ParseNetworkPort(const QString& name, NetworkPort& out, QString& problem)
{
    const Scheme* scheme = SchemeOf(name);
    if (!scheme) {
        problem = QStringLiteral("not a network port (rfc2217://HOST:PORT, socket://HOST:PORT or net:HOST:PORT)");
        return false;
    }
    const QString prefix = QLatin1String(scheme->Prefix);
    const QString form = prefix + QStringLiteral("HOST:PORT");
    const QString rest = name.mid(prefix.size());
    QString host;
    QString tail; // ":PORT" and whatever follows it
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            problem = QStringLiteral("no ']' after the IPv6 address (%1[ADDRESS]:PORT)").arg(prefix);
            return false;
        }
        host = rest.mid(1, close - 1);
        if (!LooksLikeIpv6(host)) {
            problem = QStringLiteral("'%1' is not an IPv6 address").arg(host);
            return false;
        }
        tail = rest.mid(close + 1);
    } else {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        if (rest.count(QLatin1Char(':')) > 1) {
            const qsizetype last = rest.lastIndexOf(QLatin1Char(':'));
            problem = QStringLiteral("an IPv6 address goes in brackets: %1[%2]%3").arg(prefix, rest.left(last), rest.mid(last));
            return false;
        }
        host = colon < 0 ? rest : rest.left(colon);
        tail = colon < 0 ? QString() : rest.mid(colon);
        // What comes after the port is the tail's business below.
        const qsizetype other = host.indexOf(QLatin1Char('/'));
        if (other >= 0) {
            tail = host.mid(other) + tail;
            host = host.left(other);
        }
        if (host.isEmpty()) {
            problem = QStringLiteral("no host before the port (%1)").arg(form);
            return false;
        }
        if (!std::all_of(host.begin(), host.end(), HostNameChar)) {
            problem = QStringLiteral("'%1' is not a host name or address").arg(host);
            return false;
        }
    }
    if (!tail.startsWith(QLatin1Char(':')) || tail.size() == 1) {
        problem = tail.isEmpty() || tail == QLatin1String(":")
                      ? QStringLiteral("no port number after the host (%1)").arg(form)
                      : QStringLiteral("'%1' after the host: the name ends with :PORT (%2)").arg(tail, form);
        return false;
    }
    QString digits = tail.mid(1);
    qsizetype end = 0;
    while (end < digits.size() && digits[end].isDigit() && digits[end].unicode() < 128)
        ++end;
    if (end == 0) {
        problem = QStringLiteral("'%1' is not a port number (1 to 65535)").arg(digits);
        return false;
    }
    if (end < digits.size()) {
        problem = QStringLiteral("'%1' after the port: the name ends with the port number").arg(digits.mid(end));
        return false;
    }
    bool ok = false;
    const qlonglong port = end <= 6 ? digits.toLongLong(&ok) : 0;
    if (!ok || port < 1 || port > 65535) {
        problem = QStringLiteral("port %1 is out of range (1 to 65535)").arg(digits);
        return false;
    }
    out.How = scheme->How;
    out.Host = host;
    out.Port = static_cast<int>(port);
    return true;
}

QString NetworkResetProblem(const NetworkPort& port, ResetLine reset)
{
    if (port.How == NetworkPort::Kind::Rfc2217 || reset == ResetLine::None)
        return {};
    const QString what = reset == ResetLine::Dtr      ? QStringLiteral("an auto-reset by DTR")
                         : reset == ResetLine::Rts    ? QStringLiteral("an auto-reset by RTS")
                         : reset == ResetLine::DtrRts ? QStringLiteral("an auto-reset by DTR and RTS")
                                                      : QStringLiteral("the 1200 bit/s touch");
    return QStringLiteral("%1 needs control of the serial line, and a plain TCP port (socket:// or net:) has none: "
                          "use rfc2217://HOST:PORT (ser2net's telnet(rfc2217) accepter), or reset the board by hand")
        .arg(what);
}

QString PortNameProblem(const QString& name, ResetLine reset)
{
    if (!IsNetworkPortName(name))
        return {};
    NetworkPort port;
    QString problem;
    if (!ParseNetworkPort(name, port, problem))
        return problem;
    return NetworkResetProblem(port, reset);
}

QString NetworkPortFileName(const NetworkPort& port)
{
    QString host = port.Host;
    std::replace_if(host.begin(), host.end(), [](QChar c) { return !HostNameChar(c); }, QLatin1Char('-'));
    const QString kind = port.How == NetworkPort::Kind::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("socket");
    return QStringLiteral("%1-%2-%3").arg(kind, host).arg(port.Port);
}
