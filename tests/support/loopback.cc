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

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// One way of a relayed connection: what was read, each piece held until its
// time has come.
struct Way {
    int from = -1;
    int to = -1;
    std::deque<std::pair<Clock::time_point, std::string>> held;
    bool ended = false;  // `from` has nothing more to give
};

struct Relayed {
    std::chrono::milliseconds delay{0};
    Way ways[2];
    bool closed = false;

    void Close() {
        if (closed) return;
        ::close(ways[0].from);
        ::close(ways[0].to);
        closed = true;
    }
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

void Proxy::Serve() {
    std::size_t accepted = 0;
    std::deque<Relayed> relayed;
    std::vector<int> held;
    char buffer[65536];
    for (;;) {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<std::pair<Relayed*, Way*>> wayOf(2);
        int timeoutMs = -1;
        const auto now = Clock::now();
        for (Relayed& relay : relayed) {
            if (relay.closed) continue;
            for (Way& way : relay.ways) {
                if (!way.ended) {
                    fds.push_back({way.from, POLLIN, 0});
                    wayOf.emplace_back(&relay, &way);
                }
                if (!way.held.empty()) {
                    auto wait =
                        std::chrono::ceil<std::chrono::milliseconds>(way.held.front().first - now);
                    int ms = static_cast<int>(std::max<long>(wait.count(), 0));
                    timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
                }
            }
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const Rule& rule = rules_[std::min(accepted++, rules_.size() - 1)];
                if (rule.beforehand) rule.beforehand();
                if (rule.kind == Rule::Kind::Closed) {
                    ::close(fd);
                } else if (rule.kind == Rule::Kind::Silent) {
                    held.push_back(fd);
                } else {
                    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in address = Loopback(rule.port);
                    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
                        0) {
                        ADD_FAILURE() << "the proxy cannot reach port " << rule.port;
                    }
                    int on = 1;
                    for (int end : {fd, server})
                        (void)::setsockopt(end, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    Relayed& relay = relayed.emplace_back();
                    relay.delay = rule.delay;
                    relay.ways[0].from = relay.ways[1].to = fd;
                    relay.ways[0].to = relay.ways[1].from = server;
                }
            }
        }
        const auto readAt = Clock::now();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto [relay, way] = wayOf[i];
            ssize_t got = ::read(way->from, buffer, sizeof buffer);
            if (got <= 0) {
                way->ended = true;
            } else {
                way->held.emplace_back(readAt + relay->delay,
                                       std::string(buffer, static_cast<std::size_t>(got)));
            }
        }
        // What is due goes on; a connection ends, both ways, once one way has
        // ended and delivered what it held.
        const auto sendAt = Clock::now();
        for (Relayed& relay : relayed) {
            if (relay.closed) continue;
            for (Way& way : relay.ways) {
                while (!way.held.empty() && way.held.front().first <= sendAt) {
                    const std::string& piece = way.held.front().second;
                    if (!SendAll(way.to, piece.data(), piece.size())) way.ended = true;
                    way.held.pop_front();
                }
                if (way.ended && way.held.empty()) relay.Close();
            }
        }
    }
    for (Relayed& relay : relayed) relay.Close();
    for (int fd : held) ::close(fd);
}

}  // namespace QuillopTool::testkit
