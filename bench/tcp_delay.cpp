// A TCP forwarder that holds every byte for a fixed time in both directions:
// a network round trip for the network benchmark on one machine.
//
//   tcp_delay LISTEN_PORT TARGET_PORT ROUND_TRIP_US
//
// Listens on 127.0.0.1:LISTEN_PORT and forwards each connection to
// 127.0.0.1:TARGET_PORT; a byte leaves ROUND_TRIP_US / 2 after it came, each
// way. Prints "ready" once it listens; ends on SIGTERM or SIGINT.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<bool> Stopping{false};

int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Sleeps to shortly before `ns` and spins the rest: a thread's wake-up is
// late by tens of microseconds, which would add to every round trip.
void SleepUntil(int64_t ns)
{
    constexpr int64_t kSpinNs = 100000;
    const int64_t wake = ns - kSpinNs;
    const timespec t{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
    if (wake > NowNs()) {
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR && !Stopping) {
        }
    }
    while (NowNs() < ns && !Stopping) {
    }
}

void NoDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

struct Chunk {
    int64_t Due;
    std::vector<char> Bytes;
};

// One direction: a reader stamps what comes, a writer sends it when due.
void Pipe(int from, int to, int64_t delayNs)
{
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Chunk> queue;
    bool ended = false;
    std::thread writer([&] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        for (;;) {
            Chunk c;
            {
                std::unique_lock<std::mutex> l(lock);
                ready.wait(l, [&] { return !queue.empty() || ended; });
                if (queue.empty())
                    break;
                c = std::move(queue.front());
                queue.pop_front();
            }
            SleepUntil(c.Due);
            size_t sent = 0;
            while (sent < c.Bytes.size()) {
                const ssize_t n = send(to, c.Bytes.data() + sent, c.Bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        }
        shutdown(to, SHUT_WR);
    });
    char buffer[8192];
    for (;;) {
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        const int one = 1;
        setsockopt(from, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        std::lock_guard<std::mutex> l(lock);
        queue.push_back({NowNs() + delayNs, std::vector<char>(buffer, buffer + n)});
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> l(lock);
        ended = true;
        ready.notify_one();
    }
    writer.join();
}

void Serve(int client, int targetPort, int64_t delayNs)
{
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(targetPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    NoDelay(client);
    NoDelay(server);
    std::thread up([&] { Pipe(client, server, delayNs); });
    Pipe(server, client, delayNs);
    up.join();
    close(client);
    close(server);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tcp_delay LISTEN_PORT TARGET_PORT ROUND_TRIP_US\n");
        return 2;
    }
    const int listenPort = std::atoi(argv[1]);
    const int targetPort = std::atoi(argv[2]);
    const int64_t delayNs = std::atoll(argv[3]) * 1000 / 2;
    std::signal(SIGTERM, [](int) { Stopping = true; });
    std::signal(SIGINT, [](int) { Stopping = true; });
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(listenPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0) {
        std::perror("tcp_delay: listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<std::thread> connections;
    while (!Stopping) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0)
            connections.emplace_back(Serve, client, targetPort, delayNs);
    }
    close(listener);
    // Connections still open end with the process.
    for (std::thread& t : connections)
        t.detach();
    return 0;
}
