#pragma once

#include <QByteArray>
#include <QStringList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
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

// What a state file holds: the numbers below `Next` are each used by a
// board, free, or held; from `Next` on, every number not held is free.
struct SerialPool {
    qint64 Next = 0;
    std::set<qint64> Free;          // below Next: used by no board, held by none
    std::map<qint64, QString> Held; // taken for a board now: the number and its holder ("host:pid")
};

// The numbers of one state file: a pool that every kavrito-cli naming the
// file draws from, at once, also from other machines over a shared folder.
// A board takes the lowest number that no board has used and none holds;
// only its verified success uses it, and a failed board gives it back. Each
// of these is one locked step on the file itself (read, change, write), so
// nothing of the file is kept between them but what this program holds.
// A number held by a program that ends without giving it back (a kill, a
// crash, a lost machine) stays in the file as held and is given to no one:
// its board may carry it. A later start on the same machine says so, and a
// person gives it back by moving it from held= to free=.
// Shared by the boards of all ports (any thread).
class SerialNumbers {
public:
    SerialNumbers() = default;
    SerialNumbers(const SerialNumbers&) = delete;
    SerialNumbers& operator=(const SerialNumbers&) = delete;
    // Tries once more to write what could not be written before.
    ~SerialNumbers();

    // Finds the file by its real path and makes it when it is missing (it
    // wins over `first` once it exists), writes it once, and checks that the
    // number the first board would get fits (`largest`). False with the
    // reason in `error`; `notes` say where the numbers continue when the file
    // disagrees with `first`, and which numbers ended programs left held.
    bool open(const QString& file, qint64 first, qint64 largest, QString& error, QStringList& notes);
    // -1 with the reason when every number is used up or the file cannot be
    // read or written.
    qint64 take(QString& error);
    // Counts `number` used in the file; false with the reason when that
    // cannot be written: the number stays held by this program then, goes to
    // no other board, and is written as used by the next write that works.
    bool use(qint64 number, QString& error);
    // A number that cannot be given back now is given back by the next write
    // that works, or stays held when there is none.
    void giveBack(qint64 number);

    static QString DefaultFile();

private:
    // One locked step on the file: what this program could not write before,
    // then `change`, written only when `change` returns true.
    bool update(const std::function<bool(SerialPool&, QString&)>& change, QString& error);

    QString File; // the real path
    qint64 Largest = 0;
    QString Holder;
    std::set<qint64> Mine;       // held for this program's boards now
    std::set<qint64> Unrecorded; // used, and not yet written so
    std::set<qint64> Unreturned; // given back, and not yet written so
};
