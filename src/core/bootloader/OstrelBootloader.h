#pragma once

#include "Frontend.h"
#include "bootloader/BootloaderLink.h"
#include "bootloader/SerialPorts.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class THexContainer;
struct Session;
struct TMicroModul;

// "a bootloader answers on PORT as CORVEX-B, not as CORVEX-A" when another
// target's bootloader answered the last connect; empty otherwise.
QString ForeignBootloaderText(const Session& s);

// The bootloader's wire protocol, spoken over a link (BootloaderLink).
// Works on one Session (target, port, logs) and reports to the front end it
// is given (progress, connect prompt).
class tOstrelBootloader {
public:
    // Speaks over a serial link of its own, on the session's port.
    explicit tOstrelBootloader(Session& session, const JobFrontend& frontend = {});
    // Speaks over `link`, which outlives this object.
    tOstrelBootloader(Session& session, BootloaderLink& link, const JobFrontend& frontend = {});
    ~tOstrelBootloader();
    tOstrelBootloader(const tOstrelBootloader&) = delete;
    tOstrelBootloader& operator=(const tOstrelBootloader&) = delete;

    // Describes the first differing byte of the last verify; empty when none.
    QString VerifyErrorText;
    // The transfers report to its progress display, the connect loop to its
    // prompt (the lock is the job's business). A job may put a sink of its
    // own in front of the progress display for a step.
    JobFrontend Frontend;

    BootloaderLink& Link() { return *L; }
    const BootloaderLink& Link() const { return *L; }
    // The jobs open and close the line through the protocol object.
    bool OpenPort();
    void ClosePort();
    bool Connected() const;

    // What an identify exchange found.
    enum IdentifyResult : int {
        NoAnswer = 0,     // send failed, no complete reply in time, no "DT", or another identifier
        WrongVersion = 1, // our board, but a protocol version we do not speak
        Accepted = 2,
    };

    // Bootloader connection. With `anyBootloader`, a bootloader of another
    // target or version that answers ends the loop too (false; see
    // Answered).
    bool Connect(const TMicroModul& modul, bool anyBootloader = false);
    // What the last identify reply said: the identifier (trimmed) and the
    // protocol version; empty when no reply came.
    struct IdentifyReply {
        QString Identifier;
        int Version = 0;
    };
    const IdentifyReply& Answered() const { return LastReply; }
    IdentifyResult Identify(const QString& expectedIdentifier, int expectedVersion);
    static bool IdentifierMatches(const QString& expected, const QString& received);
    bool StartApplication();

    // Memory transfer commands.
    bool EraseFlash(const TMicroModul& modul);
    bool EraseEeprom(const TMicroModul& modul);
    bool ProgramFlash(const TMicroModul& modul, const THexContainer& image);
    bool VerifyFlash(const TMicroModul& modul, const THexContainer& image);
    bool ProgramEeprom(const TMicroModul& modul, const THexContainer& image);
    bool VerifyEeprom(const TMicroModul& modul, const THexContainer& image);
    // Reads the whole application flash (from its start) or the whole EEPROM
    // into `out`, page by page with the read frames a verify uses.
    bool ReadFlash(const TMicroModul& modul, QByteArray& out);
    bool ReadEeprom(const TMicroModul& modul, QByteArray& out);

    // Right after an erase a page of 0xFF only already holds its bytes: these
    // program the image as ProgramFlash and ProgramEeprom do, without sending
    // such pages.
    bool ProgramFlashSkippingBlank(const TMicroModul& modul, const THexContainer& image);
    bool ProgramEepromSkippingBlank(const TMicroModul& modul, const THexContainer& image);

    // A re-flash that writes only what differs: the image's pages are read
    // back row by row (flash erase rows, EEPROM pages); a row that equals the
    // image is left alone, one that differs has all its image pages written
    // and read back.
    enum class RewriteEnd { Done, WriteFailed, VerifyFailed };
    struct RowCounts {
        int Unchanged = 0;
        int Written = 0;
    };
    RewriteEnd WriteChangedFlashRows(const TMicroModul& modul, const THexContainer& image, RowCounts& counts);
    RewriteEnd WriteChangedEepromPages(const TMicroModul& modul, const THexContainer& image, RowCounts& counts);

    // Fixed protocol values.
    static constexpr int kIdentifyReplySize = 256;
    static constexpr int kIdentifyTimeout = 20;
    static constexpr int kConnectSleep = 50;
    static constexpr int kPromptAfterAttempts = 20;
    // How long an auto-reset holds the reset line.
    static constexpr int kResetPulseMs = 100;
    // How long a board may take to leave the bus after the 1200 bit/s touch,
    // and how often its port is looked at meanwhile.
    static constexpr int kTouchLeaveMs = 3000;
    static constexpr int kTouchPollMs = 20;
    static constexpr int kCommandSize = 5;
    static constexpr int kPageBufferSize = 601;

    // One row per transfer command; their differences live in that table.
    struct CommandTable;

private:
    int CollectLateReply(int timeout);
    void DrainStaleReplies();
    IdentifyResult JudgeIdentifyReply(const QString& expectedIdentifier, int expectedVersion);
    bool RunPages(const CommandTable& command, const TMicroModul& modul, const THexContainer& image);
    bool WritePage(const CommandTable& command, int address, int pageSize);
    bool VerifyPage(const CommandTable& command, int address, int pageSize);
    bool ReadPage(const CommandTable& command, int pageSize);
    RewriteEnd RunChangedRows(const CommandTable& command, const TMicroModul& modul, const THexContainer& image,
                              RowCounts& counts);
    bool RunErase(const CommandTable& command, const TMicroModul& modul);
    bool RunRead(bool flash, const TMicroModul& modul, QByteArray& out);
    bool AddressExchange(int address);
    bool SendFrame(uint8_t command, int size = 0, uint8_t memory = 0);
    bool PortOpenOrBack();
    void LetLostPortGo();
    void SayPortAway();
    void TouchAt1200();

    Session& S;
    std::unique_ptr<BootloaderLink> OwnLink;
    BootloaderLink* L;
    // How much of the last identify reply came in time; -1 when the attempt
    // failed for another reason than a reply cut short by the time-out.
    int IdentifyReceived = -1;
    // Set while the connect loop waits for a port that went away; the ports
    // there were then, for a port chosen as the only USB serial port.
    bool PortAway = false;
    std::vector<SerialPortEntry> PortsWhenAway;
    IdentifyReply LastReply;
    uint8_t Frame[kCommandSize] = {};
    // The identify reply and read-back pages land here ...
    uint8_t PageBuffer[kPageBufferSize] = {};
    // ... and the image's page is fetched here.
    uint8_t ImageBuffer[kPageBufferSize] = {};

    static_assert(kIdentifyReplySize <= kPageBufferSize, "the identify reply is read into the page buffer");
    // The largest page of the target table (512 bytes) must fit whole.
    static_assert(kPageBufferSize >= 512, "a page must fit the page buffer");
};
