// Draws numbers from a serial number pool as a kavrito-cli with several
// ports does, without the boards, so that a test can run a thousand draws:
//   serial_pool_draw FILE FIRST COUNT SEED
// holds up to three numbers at a time, gives about one in four back as a
// failed board does, uses the others until COUNT are used, and prints each
// used number on a line of its own.

#include "SerialNumbers.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: serial_pool_draw FILE FIRST COUNT SEED\n", stderr);
        return 2;
    }
    const qint64 first = std::atoll(argv[2]);
    const int count = std::atoi(argv[3]);
    std::mt19937 random(static_cast<unsigned>(std::atoi(argv[4])));
    SerialNumbers numbers;
    QString error;
    QStringList notes;
    if (!numbers.open(QString::fromLocal8Bit(argv[1]), first, 0xFFFFFFFFLL, error, notes)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::vector<qint64> held;
    for (int used = 0; used < count;) {
        if (held.size() < 3) {
            const qint64 n = numbers.take(error);
            if (n < 0) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            held.push_back(n);
            continue;
        }
        const size_t pick = random() % held.size();
        const qint64 n = held[pick];
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick));
        if (random() % 4 == 0) {
            numbers.giveBack(n);
            continue;
        }
        if (!numbers.use(n, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(n));
        ++used;
    }
    for (qint64 n : held)
        numbers.giveBack(n);
    return 0;
}
