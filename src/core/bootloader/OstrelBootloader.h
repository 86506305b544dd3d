#pragma once

#include "Activity.h"
#include "Frontend.h"
#include "bootloader/BootloaderLink.h"
#include "bootloader/ConnectOptions.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

class MessageLog;
class StopToken;
class THexContainer;
struct MemoryDescriptor;
struct TMicroModul;

// "a bootloader answers on PORT as CORVEX-B, not as CORVEX-A": `answered` is
// what the other bootloader said; empty when it is empty.
QString OtherBoardText(const QString& port, const QString& answered, const QString& expected);

// What the protocol works with besides its link: the logs, the stop token
// every wait checks, the activity it sets while the prompt is up, the connect
// options and the front end it reports to. All outlive the protocol object.
struct ProtocolContext {
    MessageLog& Log;
    const StopToken& Stop;
    std::atomic<Activity>& Now;
    const ConnectOptions& Connect;
    JobFrontend Frontend;
};

// The bootloader's wire protocol, spoken over a link (BootloaderLink).
class tOstrelBootloader {
public:
    // Speaks over `link`, which outlives this object.
    tOstrelBootloader(BootloaderLink& link, const ProtocolContext& context);
    ~tOstrelBootloader();
    tOstrelBootloader(const tOstrelBootloader&) = delete;
    tOstrelBootloader& operator=(const tOstrelBootloader&) = delete;

    // Describes the first differing byte of the last verify; empty when none.
    QString VerifyErrorText;
    // What ended the last exchange that failed on the line, in words for a
    // reader without the trace ("page 0x01200: refused by the board (answer
    // 0x3F)", "page 0x00100: no answer within 2000 ms", "port removed");
    // empty when none failed since the last transfer began.
    QString FailureCause;
    // A bootloader of another target or protocol version that answered
    // during the last connect: its identifier as it came ("CORVEX-B",
    // "CORVEX-A version 3"). Empty when none did.
    QString OtherBoard;
    // The transfers report to its progress display, the connect loop to its
    // prompt (the lock is the job's business).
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
        // The identifier's bytes as they came (the allowed characters, not
        // trimmed): what the identity check compares.
        QString Received;
    };
    const IdentifyReply& Answered() const { return LastReply; }
    IdentifyResult Identify(const QString& expectedIdentifier, int expectedVersion);
    static bool IdentifierMatches(const QString& expected, const QString& received);
    // The identity check of a job: `reply` is the bootloader of `modul`, in
    // the protocol version this program speaks. Whatever else asks which
    // board answered (kavrito-cli probe) asks this.
    static bool Accepts(const TMicroModul& modul, const IdentifyReply& reply);
    // The identifier a reply must start with: the target's, in capitals.
    static QString ExpectedIdentifier(const TMicroModul& modul);
    bool StartApplication();
    // The application started with ConnectOptions::KeepLineAtBaud set: the
    // line is at that speed (if the port took it) and must stay open.
    bool LineKept() const { return KeptLine; }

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

    // How a transfer of pages ended: its last page went through, a page
    // failed, or the stop token ended it between two pages (Page of Pages
    // done). Blank: the pages of 0xFF a transfer that skips them did not
    // send, once it is done.
    struct PagesEnd {
        enum { Done, Failed, Stopped } How = Done;
        int Page = 0;
        int Pages = 0;
        int Blank = 0;
        explicit operator bool() const { return How == Done; }
    };
    // The last transfer's end, for a job that tells a stop from a failure.
    const PagesEnd& LastTransfer() const { return Transfer; }

    // Right after an erase a page of 0xFF only already holds its bytes: these
    // program the image as ProgramFlash and ProgramEeprom do, without sending
    // such pages.
    bool ProgramFlashSkippingBlank(const TMicroModul& modul, const THexContainer& image);
    bool ProgramEepromSkippingBlank(const TMicroModul& modul, const THexContainer& image);

    // A re-flash that writes only what differs: the image's pages are read
    // back row by row (flash erase rows, EEPROM pages); a row that equals the
    // image is left alone, one that differs has all its image pages written
    // and read back.
    enum class RewriteEnd { Done, WriteFailed, VerifyFailed, Stopped };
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
    // How soon after an auto-reset pulse a board with its own USB port has
    // left the bus; a port lost later went away unasked.
    static constexpr int kResetLeaveMs = 1000;
    static constexpr int kCommandSize = 5;
    static constexpr int kPageBufferSize = 601;

    // One row per transfer command; their differences live in that table.
    struct CommandTable;

private:
    int CollectLateReply(int timeout);
    void DrainStaleReplies();
    IdentifyResult JudgeIdentifyReply(const QString& expectedIdentifier, int expectedVersion);
    bool RunPages(const CommandTable& command, const TMicroModul& modul, const THexContainer* image,
                  QByteArray* out = nullptr);
    bool WritePage(const CommandTable& command, int address, int pageSize);
    bool VerifyPage(const CommandTable& command, int address, int pageSize);
    bool ReadPage(const CommandTable& command, int pageSize);
    RewriteEnd RunChangedRows(const CommandTable& command, const TMicroModul& modul, const THexContainer& image,
                              RowCounts& counts);
    bool RunErase(const CommandTable& command, const TMicroModul& modul);
    bool StopAfter(int page, int pages);
    bool AddressExchange(int address);
    // Takes the acknowledgement of the frame just sent; false, with the
    // failure cause noted, when none came in time or another byte did.
    bool TakeAck(int timeoutMs, const QString& where);
    // Takes `count` bytes of a page; false with the failure cause noted.
    bool TakePage(uint8_t* buffer, int count, int timeoutMs);
    // "page 0x01200", the page the last address exchange named.
    QString PageWhere() const;
    bool SendFrame(uint8_t command, int size = 0, uint8_t memory = 0);
    bool PortOpenOrBack();
    void LetLostPortGo();
    // `expected`: after a reset we caused, not a port that went unasked.
    void SayPortAway(bool expected);
    void TouchAt1200();
    // The auto-reset pulse; says once in the main log when the port has no
    // modem lines to carry it.
    void PulseResetLines();

    BootloaderLink* L;
    MessageLog& Log;
    const StopToken& Stop;
    std::atomic<Activity>& Now;
    const ConnectOptions& Options;
    // How much of the last identify reply came in time; -1 when the attempt
    // failed for another reason than a reply cut short by the time-out.
    int IdentifyReceived = -1;
    // Set while the connect loop waits for a port that went away.
    bool PortAway = false;
    // Set by an auto-reset pulse (when it ended: ResetEnded) until the port
    // comes back.
    bool ResetCaused = false;
    BootloaderLink::Clock::time_point ResetEnded{};
    bool ToldNoModemLines = false;
    bool KeptLine = false;
    IdentifyReply LastReply;
    PagesEnd Transfer;
    // The address the last address exchange set; -1 before the first.
    int PageAddress = -1;
    uint8_t Frame[kCommandSize] = {};
    // The identify reply and read-back pages land here ...
    uint8_t PageBuffer[kPageBufferSize] = {};
    // ... and the image's page is fetched here.
    uint8_t ImageBuffer[kPageBufferSize] = {};

    static_assert(kIdentifyReplySize <= kPageBufferSize, "the identify reply is read into the page buffer");
    // The largest page of the target table (512 bytes) must fit whole.
    static_assert(kPageBufferSize >= 512, "a page must fit the page buffer");
};
