#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

RecordedSession::RecordedSession(int targetRow)
{
    S.Log.Main = &Main;
    S.Log.Debug = &Debug;
    SelectModul(S.CurrentModul, targetRow);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Newest first, so that a variable changed twice ends with its first value.
    for (auto it = Old.rbegin(); it != Old.rend(); ++it) {
        if (it->WasSet)
            qputenv(it->Name.constData(), it->Value);
        else
            qunsetenv(it->Name.constData());
    }
}

void ScopedEnvironment::save(const char* name)
{
    Old.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
}

void ScopedEnvironment::set(const char* name, const QByteArray& value)
{
    save(name);
    qputenv(name, value);
}

void ScopedEnvironment::unset(const char* name)
{
    save(name);
    qunsetenv(name);
}

QString FixturePath(const QString& name)
{
    return QStringLiteral(KAVRITO_FIXTURES "/") + name;
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return path;
}

namespace {

QByteArray Record(int type, uint16_t address, const QByteArray& data)
{
    uint8_t sum = static_cast<uint8_t>(data.size()) + static_cast<uint8_t>(address >> 8) +
                  static_cast<uint8_t>(address) + static_cast<uint8_t>(type);
    QByteArray line = ":" + QByteArray::number(static_cast<int>(data.size()), 16).rightJustified(2, '0') +
                      QByteArray::number(address, 16).rightJustified(4, '0') +
                      QByteArray::number(type, 16).rightJustified(2, '0');
    for (const char c : data) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        line += QByteArray::number(static_cast<uint8_t>(c), 16).rightJustified(2, '0');
    }
    line += QByteArray::number(static_cast<uint8_t>(-sum), 16).rightJustified(2, '0');
    return line.toUpper() + "\r\n";
}

}  // namespace

QByteArray MakeHex(const QByteArray& data, uint32_t address, int perRecord)
{
    QByteArray out;
    uint32_t upper = 0;
    int i = 0;
    while (i < data.size()) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            QByteArray ext;
            ext.append(static_cast<char>(upper >> 8)).append(static_cast<char>(upper));
            out += Record(4, 0, ext);
        }
        // A record must not cross a 64 KiB boundary.
        const int room = static_cast<int>(0x10000 - (a & 0xFFFF));
        const int n = std::min({perRecord, static_cast<int>(data.size()) - i, room});
        out += Record(0, static_cast<uint16_t>(a & 0xFFFF), data.mid(i, n));
        i += n;
    }
    return out + Record(1, 0, {});
}

QStringList InAddressSpace(qint64 bytes, const QString& program, const QStringList& args)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool addressSanitizer = true;
#else
    constexpr bool addressSanitizer = false;
#endif
#else
    constexpr bool addressSanitizer = false;
#endif
    if (addressSanitizer)
        return QStringList{program} + args;
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        return {};
    return QStringList{prlimit, QStringLiteral("--as=%1").arg(bytes), QStringLiteral("--"), program} + args;
}

ProcessResult RunProcess(const QString& program, const QStringList& args, int timeoutMs, const QStringList& extraEnv)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(timeoutMs))
        return r;
    p.waitForFinished(timeoutMs);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}
