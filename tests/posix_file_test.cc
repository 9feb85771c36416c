/*
 * Tests the posix wrappers against real pipes, FIFOs, sockets and files. WriteAll must wait on a
 * full non-blocking pipe, and ReadAll must read past its buffer. Failures must carry errno and the
 * caller's words. OpenRegularFile must refuse any non-regular file without blocking or writing,
 * yet open a regular file as Open would. A FileDescriptor closes its descriptor only through its
 * last owner. Pipe gives each test both ends of a fresh pipe, and OpenFailure guards against an
 * open that never returns.
 */
#include "posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "support/loopback.h"
#include "support/run_tool.h"

namespace QuillopTool {
namespace {

// Both ends are created close-on-exec and owned by FileDescriptor objects; a failing pipe2 throws
// with errno.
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
    // Only the write end is non-blocking, so WriteAll meets EAGAIN whenever the pipe buffer is
    // full.
    ASSERT_EQ(::fcntl(pipe.write.Get(), F_SETFL, O_NONBLOCK), 0);
    std::string bytes;
    // About 1 MiB of numbered words, far more than a pipe holds, with no repeating chunk, so a
    // dropped or doubled block would show up.
    for (int i = 0; bytes.size() < 1024 * 1024; ++i) bytes += std::to_string(i) + ' ';
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        while (std::size_t got = posix::ReadSome(pipe.read.Get(), buffer, sizeof buffer, "read")) {
            received.append(buffer, got);
            std::this_thread::yield();
        }
    });
    // The write end is closed before join; otherwise ReadSome would never see end of file and the
    // join would hang.
    posix::WriteAll(pipe.write.Get(), bytes, "write");
    pipe.write.Close("close");
    reader.join();
    EXPECT_EQ(received, bytes);
}

TEST(PosixFileTest, ReadAllReadsPastItsBuffer) {
    Pipe pipe;
    const std::string bytes(200000, 'q');
    // The writer needs its own thread: 200000 bytes outgrow the pipe buffer, so writing first on
    // this thread would block before ReadAll starts.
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
    // SIGPIPE is ignored so that writing to a pipe without a reader fails with EPIPE instead of
    // ending the process; the previous action is restored at the end.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Pipe closedReader;
    // Assigning an empty owner drops the read end, which leaves closedReader.write with no reader.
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
             // Reading from a pipe's write end fails with EBADF.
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

namespace fs = std::filesystem;

// The failure that OpenRegularFile throws, or none; a call still waiting
// after ten seconds counts as a failure once a reader has let it go.
std::optional<std::system_error> OpenFailure(const fs::path& path, int flags) {
    auto opening = std::async(std::launch::async, [&]() -> std::optional<std::system_error> {
        try {
            posix::OpenRegularFile(path, flags, "Cannot open");
            return std::nullopt;
        } catch (const std::system_error& failure) {
            return failure;
        }
    });
    // Opening the FIFO for reading without blocking lets a writer stuck in its open finish, so
    // opening.get() below returns instead of hanging the run.
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << path << ": the open waited";
        posix::FileDescriptor release(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    return opening.get();
}

// Under a name that must hold a regular file: everything else is refused
// before anything is written or cut, a named pipe without a reader included,
// and the system's own failures come through as they are.
TEST(PosixFileTest, OpenRegularFileRefusesEverythingElse) {
    testkit::TempDir dir;
    const fs::path pipe = dir.path() / "pipe";
    const fs::path heardPipe = dir.path() / "heard-pipe";
    const fs::path socket = dir.path() / "socket";
    const fs::path pipeLink = dir.path() / "pipe-link";
    const fs::path fileLink = dir.path() / "file-link";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(heardPipe.c_str(), 0666), 0);
    testkit::PlantSocketFile(socket);
    fs::create_symlink(pipe, pipeLink);
    testkit::WriteFile(dir.path() / "file", "kept\n");
    fs::create_symlink(dir.path() / "file", fileLink);
    // heardPipe has a reader, so opening it for writing would not block; the refusal must come
    // from the file type alone.
    const posix::FileDescriptor reader(
        ::open(heardPipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.Get(), 0);

    const int create = O_WRONLY | O_CREAT | O_TRUNC;
    const std::error_category& kind = posix::NotRegularFileCategory();
    struct Case {
        fs::path path;
        int flags;
        std::error_code expected;
    };
    // Refusals in NotRegularFileCategory carry the file's S_IF* type as their value, while a
    // directory and a link refused by O_NOFOLLOW keep the system's own codes.
    const Case cases[] = {
        {pipe, create, {S_IFIFO, kind}},
        {pipe, create | O_APPEND | O_NOFOLLOW, {S_IFIFO, kind}},
        {heardPipe, create, {S_IFIFO, kind}},
        {pipeLink, create, {S_IFIFO, kind}},
        {socket, create, {S_IFSOCK, kind}},
        {"/dev/null", create, {S_IFCHR, kind}},
        {dir.path(), create, {EISDIR, std::system_category()}},
        {fileLink, create | O_NOFOLLOW, {ELOOP, std::system_category()}},
    };
    for (const Case& c : cases) {
        const std::string label = c.path.string() + " " + std::to_string(c.flags);
        std::optional<std::system_error> failure = OpenFailure(c.path, c.flags);
        ASSERT_TRUE(failure.has_value()) << label;
        EXPECT_EQ(failure->code(), c.expected) << label << ": " << failure->what();
        EXPECT_EQ(std::string(failure->what()), "Cannot open: " + c.expected.message()) << label;
    }
    char byte;
    // A read of 0 bytes means the reader was handed end of file and no data at all.
    EXPECT_EQ(::read(reader.Get(), &byte, 1), 0) << "the pipe's reader was written to";
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_EQ(testkit::ReadFile(dir.path() / "file"), "kept\n");
    EXPECT_EQ(kind.message(S_IFIFO), "a named pipe, not a regular file");
}

// A regular file is opened as Open would: created, cut or appended to as the
// flags say, a symbolic link followed unless O_NOFOLLOW, the mode of an
// existing file kept, and the descriptor blocking and closed on exec.
TEST(PosixFileTest, OpenRegularFileOpensARegularFileAsOpenDoes) {
    struct Case {
        std::string label;
        std::optional<std::string> before;  // absent: no file yet
        bool throughLink;
        int flags;
        std::string after;  // once "new" is written
    };
    // Without O_TRUNC, writing "new" covers only the first three bytes: "0123456" becomes
    // "new3456".
    const Case cases[] = {
        {"absent", std::nullopt, false, O_WRONLY | O_CREAT | O_TRUNC, "new"},
        {"cut", "an older and longer content", false, O_WRONLY | O_CREAT | O_TRUNC, "new"},
        {"cut through a link", "older content", true, O_WRONLY | O_CREAT | O_TRUNC, "new"},
        {"appended", "old ", false, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, "old new"},
        {"written over", "0123456", false, O_WRONLY | O_CREAT, "new3456"},
    };
    for (const Case& c : cases) {
        testkit::TempDir dir;
        const fs::path file = dir.path() / "file";
        const fs::path name = c.throughLink ? dir.path() / "link" : file;
        if (c.before) {
            testkit::WriteFile(file, *c.before);
            // Mode 0640 differs from what a fresh file would likely get, so a file that was
            // recreated instead of reopened would show here.
            fs::permissions(file, static_cast<fs::perms>(0640));
        }
        if (c.throughLink) fs::create_symlink(file, name);
        posix::FileDescriptor opened = posix::OpenRegularFile(name, c.flags, "Cannot open");
        EXPECT_EQ(::fcntl(opened.Get(), F_GETFL) & O_NONBLOCK, 0) << c.label;
        EXPECT_EQ(::fcntl(opened.Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.label;
        posix::WriteAll(opened.Get(), "new", "Cannot write");
        opened.Close("Cannot close");
        EXPECT_EQ(testkit::ReadFile(file), c.after) << c.label;
        if (c.before) {
            EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640)) << c.label;
        }
        // Opening through the link must leave it a link, not replace it with a file.
        EXPECT_EQ(fs::is_symlink(name), c.throughLink) << c.label;
    }
}

TEST(PosixFileTest, ADescriptorIsClosedOnceByItsLastOwner) {
    Pipe pipe;
    const int fd = pipe.write.Get();
    posix::FileDescriptor moved(std::move(pipe.write));
    // A moved-from owner holds -1, so its destructor has nothing to close.
    EXPECT_EQ(pipe.write.Get(), -1);
    EXPECT_EQ(moved.Get(), fd);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the moved-from owner closed it";
    moved.Close("close");
    // fcntl failing on the old number shows that Close really released it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(moved.Get(), -1);
    moved.Close("close");  // closing again does nothing
}

}  // namespace
}  // namespace QuillopTool
