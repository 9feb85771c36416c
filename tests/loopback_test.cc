// The test servers' own faults: a helper that hangs turns a failing test
// into a test run that never ends.
#include "support/loopback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace QuillopTool::testkit {
namespace {

using namespace std::chrono_literals;

// A blocking client connected to a loopback port.
int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// A client that stops reading while the server floods it: the relay has far
// more to send than the client takes. Destroying the proxy must still end;
// when it does not within ten seconds, the client is closed, which frees a
// relay stuck in a send, and the case fails.
TEST(ProxyTest, APeerThatStopsReadingDoesNotHoldUpTheEnd) {
    TalkingListener flood(TalkingListener::Pace::Flood);
    auto proxy = std::make_unique<Proxy>(std::vector{Proxy::RelayTo(flood.port())});
    const int client = Connect(proxy->port());
    ASSERT_GE(client, 0);
    int unread = 0;
    for (int i = 0; i < 1000 && unread < 32 * 1024; ++i) {
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(::ioctl(client, FIONREAD, &unread), 0);
    }
    ASSERT_GE(unread, 32 * 1024) << "the flood did not reach the client";
    // Time for the relay to fill every buffer on the way.
    std::this_thread::sleep_for(300ms);

    auto ending = std::async(std::launch::async, [&] { proxy.reset(); });
    if (ending.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the proxy's end waited for a peer that does not read";
        ::close(client);
        ending.get();
        return;
    }
    ending.get();
    ::close(client);
}

}  // namespace
}  // namespace QuillopTool::testkit
