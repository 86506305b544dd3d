#include "app/WebUpdate.h"

#include "Version.h"
#include "app/Settings.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <limits>

QStringList SplitUpdateLines(const QString& text)
{
    QStringList lines;
    QString current;
    bool open = false; // a line has begun that no break has ended yet
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            lines.append(current);
            current.clear();
            open = false;
        } else {
            current.append(c);
            open = true;
        }
    }
    if (open)
        lines.append(current);
    return lines;
}

std::optional<uint16_t> ParseUpdateNumber(const QString& line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i] == u' ')
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == u'+' || line[i] == u'-')) {
        negative = line[i] == u'-';
        ++i;
    }
    if (i == line.size())
        return std::nullopt;
    // Magnitude up to 2^31 so that the most negative 32-bit value still fits.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > limit)
            return std::nullopt;
    }
    if (!negative && value == limit)
        return std::nullopt;
    const int64_t signedValue = negative ? -value : value;
    return static_cast<uint16_t>(static_cast<uint64_t>(signedValue) & 0xFFFFu);
}

namespace {

QString DecodeBody(const QByteArray& body)
{
    // The file is plain ASCII in practice; a Western 8-bit file still reads.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(body);
    if (utf8.hasError())
        return QString::fromLatin1(body);
    return text;
}

bool IsWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

std::optional<UpdateInfo> ParseUpdateFile(const QByteArray& body)
{
    const QStringList lines = SplitUpdateLines(DecodeBody(body));
    if (lines.size() != 7)
        return std::nullopt;
    uint16_t numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        const auto n = ParseUpdateNumber(lines[i]);
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
    }
    UpdateInfo info;
    info.Version = {numbers[0], numbers[1], numbers[2], numbers[3]};
    info.Section = lines[4];
    info.Link = lines[5];
    info.Text = lines[6];
    info.Lines = lines;
    return info;
}

bool IsNewerVersion(const UpdateVersion& server, const UpdateVersion& running)
{
    return server > running;
}

QString NewVersionText(const UpdateVersion& v)
{
    return QStringLiteral("New program version available: %1.%2.%3 Build: %4")
        .arg(v.Major)
        .arg(v.Minor)
        .arg(v.Release)
        .arg(v.Build);
}

bool IsOpenableUpdateLink(const QString& link)
{
    return link.startsWith(QLatin1String("http://")) || link.startsWith(QLatin1String("https://"));
}

UpdateVersion RunningVersion()
{
    return {static_cast<uint16_t>(kavrito::kVersionMajor & 0xFFFF), static_cast<uint16_t>(kavrito::kVersionMinor & 0xFFFF),
            static_cast<uint16_t>(kavrito::kVersionRelease & 0xFFFF),
            static_cast<uint16_t>(kavrito::kVersionBuild & 0xFFFF)};
}

QUrl UpdateFileUrl(const QString& server)
{
    QString s = server.trimmed();
    if (!s.contains(QLatin1String("://")))
        s.prepend(QLatin1String("http://"));
    QUrl url(s);
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QLatin1String(kUpdateFilePath));
    return url;
}

QString ReadUpdateServer(const SettingsFile& settings)
{
    const QString stored = settings
                               .readString(QLatin1String(kUpdateServerSection), QLatin1String(kUpdateServerKey),
                                           QLatin1String(kDefaultUpdateServer))
                               .trimmed();
    return stored.isEmpty() ? QString::fromLatin1(kDefaultUpdateServer) : stored;
}

namespace {

// One GET in flight: its manager, reply and time-outs. Deletes itself once it
// has reported, or with its owner.
class UpdateFetch : public QObject {
public:
    UpdateFetch(QObject* owner, const UpdateFetchOptions& options, std::function<void(const UpdateFetchResult&)> done)
        : QObject(owner), Options(options), Done(std::move(done))
    {
    }

    void start(const QUrl& url)
    {
        Manager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkRequest request(url);
        request.setRawHeader("Accept", "text/html, */*");
        request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
        request.setMaximumRedirectsAllowed(Options.MaxRedirects);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        Reply = Manager.get(request);
        Timer.setSingleShot(true);
        Timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end a time-out up to 5 % early
        Total.setSingleShot(true);
        connect(&Timer, &QTimer::timeout, this,
                [this] { stop(Sent ? QStringLiteral("Read timed out.") : QStringLiteral("Connect timed out.")); });
        connect(&Total, &QTimer::timeout, this, [this] { stop(QStringLiteral("Read timed out.")); });
        // Once the request is on the wire the connect time-out is over; from
        // then on every arrival of data restarts the read time-out.
        connect(Reply, &QNetworkReply::requestSent, this, [this] {
            Sent = true;
            Timer.start(Options.ReadTimeoutMs);
        });
        connect(Reply, &QNetworkReply::metaDataChanged, this, [this] { Timer.start(Options.ReadTimeoutMs); });
        connect(Reply, &QNetworkReply::readyRead, this, [this] { read(); });
        connect(Reply, &QNetworkReply::redirected, this, [this](const QUrl& to) {
            if (!IsWebScheme(to)) {
                stop(QStringLiteral("Redirect refused: ") + to.toString());
                return;
            }
            Sent = false;
            Timer.start(Options.ConnectTimeoutMs);
            emit Reply->redirectAllowed();
        });
        connect(Reply, &QNetworkReply::finished, this, [this] { finish(); });
        Timer.start(Options.ConnectTimeoutMs);
        Total.start(Options.TotalTimeoutMs);
    }

private:
    void stop(const QString& why)
    {
        if (OwnError.isEmpty())
            OwnError = why;
        Reply->abort();
    }

    void read()
    {
        const QByteArray chunk = Reply->readAll();
        Timer.start(Options.ReadTimeoutMs);
        if (Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return; // an error page: only its status counts
        if (Result.Body.size() + chunk.size() > kMaxUpdateFileSize) {
            Result.Body += chunk.left(kMaxUpdateFileSize - Result.Body.size());
            Result.TooLarge = true;
            stop(QStringLiteral("Response too large"));
            return;
        }
        Result.Body += chunk;
    }

    void finish()
    {
        Timer.stop();
        Total.stop();
        if (Result.TooLarge) {
            Result.ErrorText.clear();
        } else if (!OwnError.isEmpty()) {
            Result.ErrorText = OwnError;
        } else if (Reply->error() != QNetworkReply::NoError) {
            Result.ErrorText = Reply->errorString();
            if (Result.ErrorText.isEmpty())
                Result.ErrorText = QStringLiteral("Error: QNetworkReply::NetworkError");
        } else {
            const QVariant code = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const QString statusLine = QStringLiteral("HTTP/1.1 %1 %2")
                                           .arg(code.toInt())
                                           .arg(Reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                                           .trimmed();
            if (!code.isValid() || !statusLine.contains(QLatin1String("200")))
                Result.ErrorText = code.isValid() ? statusLine : QStringLiteral("Error");
        }
        if (!Result.ErrorText.isEmpty())
            Result.Body.clear();
        Reply->disconnect(this);
        Reply->deleteLater();
        report();
    }

public:
    // An address we do not ask: the refusal is reported from the event loop,
    // as every other outcome.
    void refuse(const QString& why)
    {
        Result.ErrorText = why;
        Timer.setSingleShot(true);
        connect(&Timer, &QTimer::timeout, this, [this] { report(); });
        Timer.start(0);
    }

private:
    void report()
    {
        deleteLater();
        if (Done)
            Done(Result);
    }

    UpdateFetchOptions Options;
    std::function<void(const UpdateFetchResult&)> Done;
    QNetworkAccessManager Manager;
    QNetworkReply* Reply = nullptr;
    QTimer Timer; // connect, then read time-out
    QTimer Total; // the whole request
    bool Sent = false;
    QString OwnError; // why we ended the request ourselves
    UpdateFetchResult Result;
};

}  // namespace

void StartUpdateFetch(const QUrl& url, const UpdateFetchOptions& options, QObject* owner,
                      std::function<void(const UpdateFetchResult&)> done)
{
    auto* fetch = new UpdateFetch(owner, options, std::move(done));
    if (!url.isValid() || !IsWebScheme(url))
        fetch->refuse(QStringLiteral("Unsupported address: ") + url.toString());
    else
        fetch->start(url);
}

WebUpdate::WebUpdate(UpdateView& view) : m_view(view) {}

void WebUpdate::showStatusIcon(bool visible)
{
    StatusIconVisible = visible;
    m_view.setStatusIconVisible(visible);
}

void WebUpdate::CheckForUpdate()
{
    if (StartedFromIde || UpdateCheckRunning)
        return;
    UpdateCheckRunning = true;
    if (CheckRunningChanged)
        CheckRunningChanged(true);
    UpdateLink.clear();
    m_view.appendUpdateLog(UpdateTexts::Connecting);
    m_view.setConnectStatus(UpdateTexts::Connecting);

    if (ServerFileProvider)
        ServerFile = ServerFileProvider();
    // The request runs beside the window; its outcome arrives from the event loop.
    StartUpdateFetch(ServerFile, Fetch, &m_requests, [this](const UpdateFetchResult& fetched) { finishCheck(fetched); });
}

void WebUpdate::finishCheck(const UpdateFetchResult& fetched)
{
    const std::optional<UpdateInfo> info =
        fetched.ErrorText.isEmpty() && !fetched.TooLarge ? ParseUpdateFile(fetched.Body) : std::nullopt;
    if (!fetched.ErrorText.isEmpty() || !info) {
        const QString& text = fetched.ErrorText.isEmpty() ? UpdateTexts::CantReceive : UpdateTexts::CantConnect;
        m_view.appendUpdateLog(text);
        m_view.setConnectStatus(text);
        UpdateCheckRunning = false;
        if (CheckRunningChanged)
            CheckRunningChanged(false);
        return;
    }

    for (const QString& line : info->Lines)
        m_view.appendUpdateLog(line);
    const UpdateVersion running = Running ? Running() : UpdateVersion{};
    m_view.setConnectStatus(QString());

    if (IsNewerVersion(info->Version, running)) {
        const QString text = NewVersionText(info->Version);
        m_view.setNewVersionText(text);
        m_view.setUpdateLink(QStringLiteral("Update Section: ") + info->Section, info->Link);
        m_view.setUpdateText(info->Text);
        m_view.setUpdateLinkPictureVisible(true);
        UpdateLink = info->Link;
        showStatusIcon(true);
        m_view.setStatusIconToolTip(text);
        UpdateIconBlinking = true;
        UpdateBlinkCount = 10;
        UpdateAvailable = true;
    } else {
        m_view.setNewVersionText(UpdateTexts::UpToDate);
        m_view.setUpdateLink(QString(), QString());
        m_view.setUpdateText(QString());
        m_view.setUpdateLinkPictureVisible(false);
        UpdateAvailable = false;
        showStatusIcon(false);
        UpdateIconBlinking = false;
    }
    UpdateCheckPending = false;
    UpdateCheckRunning = false;
    if (CheckRunningChanged)
        CheckRunningChanged(false);
}

void WebUpdate::UpdateTimerTick()
{
    if (UpdateAvailable) {
        if (UpdateIconBlinking)
            showStatusIcon(!StatusIconVisible);
        if (UpdateBlinkCount <= 0) {
            UpdateIconBlinking = false;
            showStatusIcon(true);
        } else {
            --UpdateBlinkCount;
        }
        return;
    }
    if (UpdateCheckPending && m_view.searchUpdatesTicked()) {
        if (UpdateStartDelay > 0) {
            --UpdateStartDelay;
        } else if (!UpdateCheckRunning && !(Busy && Busy())) {
            // Never while a job or load runs; the next tick tries again.
            CheckForUpdate();
            UpdateCheckPending = false;
        }
    }
}

void WebUpdate::OpenUpdateLink()
{
    if (!UpdateLink.isEmpty() && IsOpenableUpdateLink(UpdateLink) && OpenUrl)
        OpenUrl(QUrl(UpdateLink));
}
