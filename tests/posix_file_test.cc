#include "posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace QuillopTool {
namespace {

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
        read = posix::FileDescriptor(fds[0]);
        write = posix::FileDescriptor(fds[1]);
    }
    posix::FileDescriptor read;
    posix::FileDescriptor write;
};

// A caller's stdout may be a non-blocking pipe that fills up: the write
// waits for room instead of failing or dropping the rest.
TEST(PosixFileTest, WriteAllWaitsOnADescriptorThatWouldBlock) {
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write.Get(), F_SETFL, O_NONBLOCK), 0);
    std::string bytes;
    for (int i = 0; bytes.size() < 1024 * 1024; ++i) bytes += std::to_string(i) + ' ';
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        while (std::size_t got = posix::ReadSome(pipe.read.Get(), buffer, sizeof buffer, "read")) {
            received.append(buffer, got);
            std::this_thread::yield();
        }
    });
    posix::WriteAll(pipe.write.Get(), bytes, "write");
    pipe.write.Close("close");
    reader.join();
    EXPECT_EQ(received, bytes);
}

TEST(PosixFileTest, ReadAllReadsPastItsBuffer) {
    Pipe pipe;
    const std::string bytes(200000, 'q');
    std::thread writer([&] {
        posix::WriteAll(pipe.write.Get(), bytes, "write");
        pipe.write.Close("close");
    });
    EXPECT_EQ(posix::ReadAll(pipe.read.Get(), "read"), bytes);
    writer.join();
}

// A guard above picks its error code from errno, and the message keeps the
// caller's words.
TEST(PosixFileTest, FailuresCarryErrnoAndTheCallersWords) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Pipe closedReader;
    closedReader.read = posix::FileDescriptor();
    Pipe forWriting;

    struct Case {
        std::string what;
        std::function<void()> call;
        int error;
    };
    const Case cases[] = {
        {"Cannot open 'x'",
         [] { posix::Open("/nonexistent-quillop/x", O_RDONLY, "Cannot open 'x'"); }, ENOENT},
        {"Cannot open a folder", [] { posix::Open("/", O_WRONLY, "Cannot open a folder"); },
         EISDIR},
        {"Cannot write", [&] { posix::WriteAll(closedReader.write.Get(), "x", "Cannot write"); },
         EPIPE},
        {"Cannot read",
         [&] {
             char c;
             posix::ReadSome(forWriting.write.Get(), &c, 1, "Cannot read");
         },
         EBADF},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code().value(), c.error) << c.what;
            EXPECT_EQ(std::string(failure.what()),
                      c.what + ": " + std::system_category().message(c.error));
        }
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(PosixFileTest, ADescriptorIsClosedOnceByItsLastOwner) {
    Pipe pipe;
    const int fd = pipe.write.Get();
    posix::FileDescriptor moved(std::move(pipe.write));
    EXPECT_EQ(pipe.write.Get(), -1);
    EXPECT_EQ(moved.Get(), fd);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the moved-from owner closed it";
    moved.Close("close");
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(moved.Get(), -1);
    moved.Close("close");  // closing again does nothing
}

}  // namespace
}  // namespace QuillopTool
