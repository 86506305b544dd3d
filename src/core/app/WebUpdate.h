#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

class SettingsFile;

// The update information file lives at this path on the update server.
inline constexpr const char* kUpdateFilePath = "/orvisto/softwareupdate.txt";
// Where the update server is kept in the settings file, and where it is when
// nothing is stored there.
inline constexpr const char* kUpdateServerSection = "Update";
inline constexpr const char* kUpdateServerKey = "Server";
inline constexpr const char* kDefaultUpdateServer = "https://kavrito.github.io";
// A real update file is a few hundred bytes; anything beyond this is not one.
inline constexpr qint64 kMaxUpdateFileSize = 64 * 1024;

namespace UpdateTexts {
inline const QString Connecting = QStringLiteral("Connecting to Update Server ...");
inline const QString CantConnect = QStringLiteral("Can\u00B4t connect to Update Server!");
inline const QString CantReceive = QStringLiteral("Can\u00B4t receive information from Update Server!");
inline const QString UpToDate = QStringLiteral("Your program is up to date!");
}  // namespace UpdateTexts

// Four 16-bit version numbers, compared in the order major, minor, release, build.
struct UpdateVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;

    auto operator<=>(const UpdateVersion&) const = default;
};

// The seven lines of the update information file.
struct UpdateInfo {
    UpdateVersion Version;
    QString Section;
    QString Link;
    QString Text;
    QStringList Lines;
};

// Splits text at CR LF, LF or CR; a break at the very end does not open
// another line, and an empty text has no lines.
QStringList SplitUpdateLines(const QString& text);
// A version line: decimal, leading blanks and a sign allowed, nothing after
// the last digit; the value must fit a 32-bit integer and is cut to its low
// 16 bits.
std::optional<uint16_t> ParseUpdateNumber(const QString& line);
// Nothing unless the body is exactly seven lines with four integer lines first.
std::optional<UpdateInfo> ParseUpdateFile(const QByteArray& body);
bool IsNewerVersion(const UpdateVersion& server, const UpdateVersion& running);
// "New program version available: 1.0.0 Build: 73"
QString NewVersionText(const UpdateVersion& version);
// Only web links are handed to the desktop.
bool IsOpenableUpdateLink(const QString& link);
// The version this program was built as.
UpdateVersion RunningVersion();

// The address of the update file for a server given as "host", "host:port"
// or "http(s)://host[:port][/]".
QUrl UpdateFileUrl(const QString& server);
QString ReadUpdateServer(const SettingsFile& settings);

struct UpdateFetchResult {
    QByteArray Body;
    // Empty after a successful GET whose status line holds "200".
    QString ErrorText;
    // The body went past kMaxUpdateFileSize; reading stopped there.
    bool TooLarge = false;
};

struct UpdateFetchOptions {
    int ConnectTimeoutMs = 3000;
    int ReadTimeoutMs = 3000;
    // The whole request, however slowly a server trickles its bytes.
    int TotalTimeoutMs = 20000;
    int MaxRedirects = 5;
};

// One GET of `url`, started at once; `done` runs from the event loop with the
// outcome, unless `owner` is destroyed first (the request goes with it).
// Redirects are followed only to http and https addresses.
void StartUpdateFetch(const QUrl& url, const UpdateFetchOptions& options, QObject* owner,
                      std::function<void(const UpdateFetchResult&)> done);

// What the update check shows; the window implements it, tests record it.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void appendUpdateLog(const QString& text) = 0;
    // Shown and painted at once.
    virtual void setConnectStatus(const QString& text) = 0;
    virtual void setNewVersionText(const QString& text) = 0;
    virtual void setUpdateText(const QString& text) = 0;
    virtual void setUpdateLink(const QString& text, const QString& toolTip) = 0;
    virtual void setUpdateLinkPictureVisible(bool visible) = 0;
    virtual void setStatusIconVisible(bool visible) = 0;
    virtual void setStatusIconToolTip(const QString& text) = 0;
    virtual bool searchUpdatesTicked() const = 0;
};

// The update check's state and its three operations.
class WebUpdate {
public:
    explicit WebUpdate(UpdateView& view);

    // Starts the check; the outcome is shown when the server has answered or
    // a time-out has ended the request.
    void CheckForUpdate();
    void UpdateTimerTick();
    void OpenUpdateLink();

    bool StartedFromIde = false;
    QUrl ServerFile;                                 // the update file's address
    std::function<QUrl()> ServerFileProvider;        // when set, asked before each check
    std::function<void(const QUrl&)> OpenUrl;        // opens a link on the desktop
    std::function<UpdateVersion()> Running = RunningVersion;
    // True while the automatic check must not start (a job or load runs).
    std::function<bool()> Busy;
    // Told when a check starts (true) and when it has ended (false).
    std::function<void(bool)> CheckRunningChanged;
    UpdateFetchOptions Fetch;

    QString UpdateLink;
    bool UpdateAvailable = false;
    bool UpdateIconBlinking = false;
    int UpdateBlinkCount = 10;
    int UpdateStartDelay = 60;
    bool UpdateCheckPending = true;
    bool UpdateCheckRunning = false;
    // The status-bar icon as last shown.
    bool StatusIconVisible = false;

private:
    void showStatusIcon(bool visible);
    void finishCheck(const UpdateFetchResult& fetched);

    UpdateView& m_view;
    // Owns the request in flight, so that it ends with this object.
    QObject m_requests;
};
