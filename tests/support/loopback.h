#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace QuillopTool::testkit {

// A loopback port that accepts connections and then says nothing.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A loopback port on which nothing listens: bound, then closed again.
uint16_t RefusedPort();

// A socket file at path, as a local server that has gone leaves behind.
void PlantSocketFile(const std::filesystem::path& path);

// A loopback port that never stops talking and never speaks SSH: on each
// connection it sends lines of junk, either as fast as the connection takes
// them or one short line a second.
class TalkingListener {
public:
    enum class Pace { Flood, Drip };
    explicit TalkingListener(Pace pace);
    ~TalkingListener();
    TalkingListener(const TalkingListener&) = delete;
    TalkingListener& operator=(const TalkingListener&) = delete;

    uint16_t port() const { return port_; }

private:
    void Serve();

    Pace pace_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
};

// A loopback port in front of servers, for faults that a real server shows
// only at one moment. The n-th connection that comes in follows the n-th
// rule, the last rule every later one: a run's upload connects first, its
// publish stage second.
class Proxy {
public:
    struct Rule {
        enum class Kind { Relay, Silent, Closed };
        Kind kind = Kind::Relay;
        uint16_t port = 0;                   // where a relayed connection goes
        std::function<void()> beforehand;    // runs as the connection comes in
        std::chrono::milliseconds delay{0};  // each way, as on a slow link
    };
    static Rule RelayTo(uint16_t port, std::function<void()> beforehand = {}) {
        return {Rule::Kind::Relay, port, std::move(beforehand), {}};
    }
    // Everything arrives `delay` after it was sent, in both directions.
    static Rule SlowRelayTo(uint16_t port, std::chrono::milliseconds delay) {
        return {Rule::Kind::Relay, port, {}, delay};
    }
    // Accepted, then never answered.
    static Rule Silent() { return {Rule::Kind::Silent, 0, {}, {}}; }
    // Closed at once.
    static Rule Closed() { return {Rule::Kind::Closed, 0, {}, {}}; }

    // What the server sends, paced: the next `freeBytes` bytes pass on as
    // they come, then `stepBytes` bytes each `step` (nothing more when 0). A
    // slow link, or a server that has all but stopped.
    struct Trickle {
        std::size_t freeBytes = 0;
        std::size_t stepBytes = 0;
        std::chrono::milliseconds step{0};
    };

    explicit Proxy(std::vector<Rule> rules);
    // Never waits for a peer: what one that stops reading has not taken is
    // dropped.
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    uint16_t port() const { return port_; }

    // From now on, what the server sends on every relayed connection, those
    // yet to come included, trickles so. The link is otherwise unchanged.
    void TrickleFromServer(const Trickle& trickle);

private:
    void Serve();
    std::optional<Trickle> ServerPace(unsigned& seenChanges);

    std::vector<Rule> rules_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex paceMutex_;
    std::optional<Trickle> serverPace_;
    unsigned paceChanges_ = 0;
    std::thread thread_;
};

}  // namespace QuillopTool::testkit
