// Watches a file for what file watchers (sync and backup tools) take for a
// change: a close after writing, or a write.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

namespace orvel::test {

class FileWatch {
public:
    explicit FileWatch(const std::filesystem::path& path) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CLOSE_NOWRITE), 0) << path;
    }
    ~FileWatch() { ::close(fd_); }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    // The events queued since the last call, as one mask.  Every event of
    // a process that has ended is queued by then: its files closed before
    // it was reaped.
    uint32_t Seen()
    {
        uint32_t mask = 0;
        alignas(inotify_event) char events[8192];
        ssize_t got;
        while ((got = ::read(fd_, events, sizeof events)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                mask |= event->mask;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return mask;
    }

private:
    int fd_;
};

}  // namespace orvel::test
