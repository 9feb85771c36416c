#pragma once

#include <cstdint>

namespace QuillopTool::testing {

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

}  // namespace QuillopTool::testing
