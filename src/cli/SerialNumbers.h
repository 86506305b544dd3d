#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

// --serial ADDR:FIRST[:FORMAT]: where a board's number goes in its EEPROM
// image and how it is written there.
struct SerialOption {
    enum class Format { U32Le, U16Le, U32Be, Ascii };

    uint32_t Address = 0;
    qint64 First = 0;
    Format Kind = Format::U32Le;
    int Digits = 0; // ascii:N

    // False with the reason in `error`.
    bool parse(const QString& text, QString& error);
    int size() const;
    qint64 largest() const;
    // The number as it is written into the image.
    QByteArray bytes(qint64 number) const;
};

// The numbers of one bench. A board takes the lowest number that no board
// has used and none holds now; only its verified success uses it, and a
// failed board gives it back for the next. The state file keeps, after each
// used number, the next number and the numbers below it still unused, so a
// restarted bench goes on where it stopped and never gives a number twice.
// Shared by the boards of all ports (any thread).
class SerialNumbers {
public:
    // Reads the state file, when there is one (it wins over `first`), and
    // locks it against a second program. False with the reason in `error`;
    // `note` says where the numbers continue when the file disagrees with
    // `first`.
    bool open(const QString& file, qint64 first, qint64 largest, QString& error, QString& note);
    // -1 when every number is used up.
    qint64 take();
    // Counts `number` used and writes the state file; false with the reason
    // when the file cannot be written (the number counts as used still).
    bool use(qint64 number, QString& error);
    void giveBack(qint64 number);

    static QString DefaultFile();

private:
    bool save(QString& error);

    std::mutex Mutex;
    QString File;
    std::unique_ptr<QLockFile> Lock;
    qint64 Largest = 0;
    qint64 NextUntaken = 0;
    qint64 NextUnused = 0; // one past the highest used, as the file says
    std::set<qint64> Free; // below NextUntaken, taken never or given back
    std::set<qint64> Held;
};
