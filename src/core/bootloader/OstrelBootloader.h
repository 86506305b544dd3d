#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QSerialPort;
class THexContainer;
struct Session;
struct TMicroModul;

// The link to the board's bootloader: the serial port and the wire protocol.
// Works on one Session (port name, logs, progress, connect prompt).
class tOstrelBootloader {
public:
    explicit tOstrelBootloader(Session& session);
    ~tOstrelBootloader();
    tOstrelBootloader(const tOstrelBootloader&) = delete;
    tOstrelBootloader& operator=(const tOstrelBootloader&) = delete;

    // Describes the first differing byte of the last verify; empty when none.
    QString VerifyErrorText;
    std::unique_ptr<QSerialPort> SerialPort;
    // Counts every send and receive that ends and every arrival of bytes, so
    // that a watchdog on another thread can tell a stuck job from a slow one.
    std::atomic<uint32_t> LineTurns{0};

    // Serial transport.
    bool OpenPort();
    void ClosePort();
    bool SendBlock(const uint8_t* data, int count);
    bool ReceiveBlock(uint8_t* buffer, int count, int timeout);
    bool Connected() const { return PortConnected; }

    // Bootloader connection.
    bool Connect(const TMicroModul& modul);
    int Identify(const QString& expectedIdentifier, int expectedVersion);
    static bool IdentifierMatches(const QString& expected, const QString& received);
    bool StartApplication();

    // Memory transfer commands.
    bool EraseFlash(const TMicroModul& modul);
    bool EraseEeprom(const TMicroModul& modul);
    bool ProgramFlash(const TMicroModul& modul, const THexContainer& image);
    bool VerifyFlash(const TMicroModul& modul, const THexContainer& image);
    bool ProgramEeprom(const TMicroModul& modul, const THexContainer& image);
    bool VerifyEeprom(const TMicroModul& modul, const THexContainer& image);

    // Fixed protocol values.
    static constexpr int kBaudRate = 250000;
    static constexpr int kIdentifyReplySize = 256;
    static constexpr int kIdentifyTimeout = 20;
    static constexpr int kConnectSleep = 50;
    static constexpr int kPromptAfterAttempts = 20;
    static constexpr int kPageBufferSize = 601;

    // One row per transfer command; their differences live in that table.
    struct CommandTable;

private:
    int ReceiveUpTo(uint8_t* buffer, int count, int timeout, bool& lineFailed);
    void DiscardInput();
    int JudgeIdentifyReply(const QString& expectedIdentifier, int expectedVersion);
    int CollectLateReply(const QString& expectedIdentifier, int expectedVersion, int timeout);
    void DrainStaleReplies();
    bool RunPages(const CommandTable& command, const TMicroModul& modul, const THexContainer* image);
    bool RunErase(const CommandTable& command, const TMicroModul& modul);
    bool AddressExchange(int address);
    void ProcessEvents();
    void NotePortFailure();
    void ResetPortObject();

    Session& S;
    bool PortConnected = false;
    // Set when the line reported itself gone while open; the close then tells
    // the user that the port was removed.
    bool PortLost = false;
    // How much of the last identify reply came in time; -1 when the attempt
    // failed for another reason than a reply cut short by the time-out.
    int IdentifyReceived = -1;
    uint8_t Command[5] = {};
    uint8_t PageBuffer[kPageBufferSize] = {};
    uint8_t ImageBuffer[kPageBufferSize] = {};
};

// The debug line that explains a refused open of `device` ("permission
// denied") and how to fix it; empty when the device is not one we can
// explain.
QString PermissionHint(const QString& device);
