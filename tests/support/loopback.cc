#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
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

}  // namespace

SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

uint16_t RefusedPort() {
    SilentListener listener;
    return listener.port();
}

Proxy::Proxy(std::vector<Rule> rules) : rules_(std::move(rules)) {
    if (rules_.empty()) throw std::invalid_argument("a proxy needs at least one rule");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "proxy");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

Proxy::~Proxy() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
}

void Proxy::Serve() {
    std::size_t accepted = 0;
    std::vector<std::pair<int, int>> relayed;  // client, server; -1 once closed
    std::vector<int> held;
    char buffer[65536];
    for (;;) {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<std::size_t> pairOf{0, 0};
        for (std::size_t i = 0; i < relayed.size(); ++i) {
            if (relayed[i].first < 0) continue;
            fds.push_back({relayed[i].first, POLLIN, 0});
            fds.push_back({relayed[i].second, POLLIN, 0});
            pairOf.insert(pairOf.end(), {i, i});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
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
                    relayed.emplace_back(fd, server);
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            auto& [client, server] = relayed[pairOf[i]];
            if (fds[i].revents == 0 || client < 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            int to = fds[i].fd == client ? server : client;
            if (got <= 0 || !SendAll(to, buffer, static_cast<std::size_t>(got))) {
                ::close(client);
                ::close(server);
                client = server = -1;
            }
        }
    }
    for (auto [client, server] : relayed) {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
    for (int fd : held) ::close(fd);
}

}  // namespace QuillopTool::testkit
