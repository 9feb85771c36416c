#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace QuillopTool::testkit {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

using Clock = std::chrono::steady_clock;

// What a relay holds for a peer that does not take it: enough that no
// transfer waits for room, little enough that a peer that stops reading
// does not make the relay take all memory. Beyond it, the relay stops
// reading the other side.
constexpr std::size_t kMostHeld = 8 * 1024 * 1024;

// One way of a relayed connection: what was read, each piece held until its
// time has come and then until `to` has taken all of it. Nothing here waits
// for a peer.
struct Way {
    int from = -1;
    int to = -1;
    std::chrono::milliseconds delay{0};  // from reading a piece to its being due
    std::deque<std::pair<Clock::time_point, std::string>> held;
    std::size_t takenOfFront = 0;  // bytes of the first piece that `to` has taken
    std::size_t heldBytes = 0;
    bool ended = false;   // `from` has nothing more to give
    bool broken = false;  // `to` takes nothing more
    std::optional<Proxy::Trickle> trickle;
    std::size_t stepLeft = 0;  // what the current step still lets through
    Clock::time_point nextStep{};

    bool CanRead() const { return !ended && heldBytes < kMostHeld; }
    bool Done() const { return broken || (ended && held.empty()); }

    void Pace(const std::optional<Proxy::Trickle>& pace) {
        trickle = pace;
        stepLeft = 0;
        nextStep = {};
    }

    // How many bytes may leave now.
    std::size_t Allowance(Clock::time_point now) const {
        if (!trickle) return std::numeric_limits<std::size_t>::max();
        if (trickle->freeBytes > 0) return trickle->freeBytes;
        return now >= nextStep ? trickle->stepBytes : stepLeft;
    }

    bool HasDue(Clock::time_point now) const {
        return !held.empty() && held.front().first <= now && Allowance(now) > 0;
    }

    // When something that is held comes due or may leave; max when nothing
    // is held or the trickle has stopped.
    Clock::time_point NextChange() const {
        if (held.empty()) return Clock::time_point::max();
        if (trickle && trickle->freeBytes == 0 && stepLeft == 0) {
            if (trickle->stepBytes == 0) return Clock::time_point::max();
            return std::max(held.front().first, nextStep);
        }
        return held.front().first;
    }

    void Keep(Clock::time_point readAt, const char* bytes, std::size_t size) {
        held.emplace_back(readAt + delay, std::string(bytes, size));
        heldBytes += size;
    }

    // Sends what is due and allowed, as much as `to` takes without waiting.
    void Flush(Clock::time_point now) {
        while (!broken && HasDue(now)) {
            const std::string& piece = held.front().second;
            const std::size_t size = std::min(piece.size() - takenOfFront, Allowance(now));
            ssize_t sent =
                ::send(to, piece.data() + takenOfFront, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR) continue;
                broken = errno != EAGAIN && errno != EWOULDBLOCK;
                return;
            }
            const auto count = static_cast<std::size_t>(sent);
            Spend(count, now);
            heldBytes -= count;
            takenOfFront += count;
            if (takenOfFront == piece.size()) {
                held.pop_front();
                takenOfFront = 0;
            }
        }
    }

    void Spend(std::size_t count, Clock::time_point now) {
        if (!trickle) return;
        if (trickle->freeBytes > 0) {
            trickle->freeBytes -= std::min(count, trickle->freeBytes);
            return;
        }
        if (now >= nextStep) {
            stepLeft = trickle->stepBytes;
            nextStep = now + trickle->step;
        }
        stepLeft -= std::min(count, stepLeft);
    }
};

// Both ways of one connection: ways[0] from the client to the server,
// ways[1] back. It ends, both ways, once one way has ended and delivered
// what it held, or cannot deliver any more.
struct Relayed {
    Way ways[2];

    Relayed(int client, int server, std::chrono::milliseconds delay) {
        ways[0].from = ways[1].to = client;
        ways[0].to = ways[1].from = server;
        ways[0].delay = ways[1].delay = delay;
    }
    ~Relayed() {
        ::close(ways[0].from);
        ::close(ways[0].to);
    }
    Relayed(const Relayed&) = delete;
    Relayed& operator=(const Relayed&) = delete;

    bool Done() const { return ways[0].Done() || ways[1].Done(); }
};

// A listening socket on an ephemeral loopback port.
int Listen(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        int error = errno;
        if (fd >= 0) ::close(fd);
        throw std::system_error(error, std::generic_category(), "cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A non-blocking socket connected to a loopback port, or -1.
int ConnectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0) {
        return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
}

void MakeStopPipe(int (&stop)[2]) {
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
}

void Stop(int (&stop)[2], std::thread& thread) {
    (void)!::write(stop[1], "x", 1);
    thread.join();
    for (int fd : stop) ::close(fd);
}

}  // namespace

SilentListener::SilentListener() { fd_ = Listen(port_); }

SilentListener::~SilentListener() { ::close(fd_); }

uint16_t RefusedPort() {
    SilentListener listener;
    return listener.port();
}

void PlantSocketFile(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof address.sun_path) {
        throw std::invalid_argument("too long for a socket's name: " + name);
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        if (fd >= 0) ::close(fd);
        throw std::system_error(error, std::generic_category(), "cannot bind a socket to " + name);
    }
    ::close(fd);
}

TalkingListener::TalkingListener(Pace pace) : pace_(pace) {
    listener_ = Listen(port_);
    MakeStopPipe(stop_);
    thread_ = std::thread([this] { Serve(); });
}

TalkingListener::~TalkingListener() {
    Stop(stop_, thread_);
    ::close(listener_);
}

void TalkingListener::Serve() {
    const std::string line =
        pace_ == Pace::Flood ? std::string(999, 'x') + "\n" : std::string("not a version line\n");
    std::vector<int> talking;
    for (;;) {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (int fd : talking)
            fds.push_back({fd, static_cast<short>(pace_ == Pace::Flood ? POLLOUT : 0), 0});
        if (::poll(fds.data(), fds.size(), pace_ == Pace::Flood ? -1 : 1000) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) talking.push_back(fd);
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (pace_ == Pace::Flood && (fds[i].revents & POLLOUT) == 0) continue;
            // Whatever does not fit now is dropped: it is junk anyway.
            (void)::send(fds[i].fd, line.data(), line.size(), MSG_NOSIGNAL);
        }
    }
    for (int fd : talking) ::close(fd);
}

Proxy::Proxy(std::vector<Rule> rules) : rules_(std::move(rules)) {
    if (rules_.empty()) throw std::invalid_argument("a proxy needs at least one rule");
    listener_ = Listen(port_);
    MakeStopPipe(stop_);
    thread_ = std::thread([this] { Serve(); });
}

Proxy::~Proxy() {
    Stop(stop_, thread_);
    ::close(listener_);
}

void Proxy::TrickleFromServer(const Trickle& trickle) {
    std::lock_guard lock(paceMutex_);
    serverPace_ = trickle;
    ++paceChanges_;
}

// The pace for what servers send, when it changed since seenChanges.
std::optional<Proxy::Trickle> Proxy::ServerPace(unsigned& seenChanges) {
    std::lock_guard lock(paceMutex_);
    if (seenChanges == paceChanges_) return std::nullopt;
    seenChanges = paceChanges_;
    return serverPace_;
}

// One thread, and no call in it waits for a peer: sockets are non-blocking
// and poll waits on them and on the stop pipe together, so the destructor's
// join always ends. A relay that is done is closed and forgotten at once,
// so its descriptors, which the system may hand out again, are never used
// after that.
void Proxy::Serve() {
    std::size_t accepted = 0;
    std::list<Relayed> relayed;
    std::vector<int> silent;
    std::optional<Trickle> serverPace;
    unsigned seenPaceChanges = 0;
    char buffer[65536];
    for (;;) {
        auto now = Clock::now();
        for (Relayed& relay : relayed) {
            for (Way& way : relay.ways) way.Flush(now);
        }
        relayed.remove_if([](const Relayed& relay) { return relay.Done(); });

        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<std::pair<std::size_t, Way*>> readers;  // with their place in fds
        auto wakeAt = Clock::time_point::max();
        for (Relayed& relay : relayed) {
            for (Way& way : relay.ways) {
                if (way.CanRead()) {
                    readers.emplace_back(fds.size(), &way);
                    fds.push_back({way.from, POLLIN, 0});
                }
                // Due bytes are still held only when `to` took no more.
                if (way.HasDue(now)) fds.push_back({way.to, POLLOUT, 0});
                wakeAt = std::min(wakeAt, way.NextChange());
            }
        }
        int timeoutMs = -1;
        if (wakeAt != Clock::time_point::max()) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
            timeoutMs = static_cast<int>(std::clamp<long>(wait.count(), 0, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (auto pace = ServerPace(seenPaceChanges)) {
            serverPace = pace;
            for (Relayed& relay : relayed) relay.ways[1].Pace(serverPace);
        }
        if (fds[1].revents != 0) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                const Rule& rule = rules_[std::min(accepted++, rules_.size() - 1)];
                if (rule.beforehand) rule.beforehand();
                if (rule.kind == Rule::Kind::Closed) {
                    ::close(fd);
                } else if (rule.kind == Rule::Kind::Silent) {
                    silent.push_back(fd);
                } else if (int server = ConnectTo(rule.port); server < 0) {
                    ADD_FAILURE() << "the proxy cannot reach port " << rule.port;
                    ::close(fd);
                } else {
                    int on = 1;
                    for (int end : {fd, server})
                        (void)::setsockopt(end, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    relayed.emplace_back(fd, server, rule.delay).ways[1].Pace(serverPace);
                }
            }
        }
        const auto readAt = Clock::now();
        for (auto [at, way] : readers) {
            if (fds[at].revents == 0) continue;
            ssize_t got = ::read(way->from, buffer, sizeof buffer);
            if (got > 0) {
                way->Keep(readAt, buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                way->ended = true;
            }
        }
    }
    relayed.clear();
    for (int fd : silent) ::close(fd);
}

}  // namespace QuillopTool::testkit
