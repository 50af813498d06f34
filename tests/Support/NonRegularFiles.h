#pragma once
// Files that are not regular files, for the readers of paths that pages, documents and
// scenes name: a FIFO without a writer, a bound local socket and a folder in a scratch
// folder, and a bounded call that frees a reader stuck on the FIFO when it fails.
#include <gtest/gtest.h>

#include "Support/WaitFor.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace QvTest {

struct NonRegularFiles {
    std::string fifo, socket, folder;
    int socketFd = -1;

    // Makes the three under dir, named with the prefix.
    NonRegularFiles(const std::string& dir, const std::string& prefix) {
        fifo = dir + "/" + prefix + "-fifo";
        socket = dir + "/" + prefix + "-socket";
        folder = dir + "/" + prefix + "-folder";
        ::unlink(fifo.c_str());
        ::unlink(socket.c_str());
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        EXPECT_LT(socket.size(), sizeof a.sun_path) << socket;
        std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << socket;
    }
    ~NonRegularFiles() {
        if (socketFd >= 0) ::close(socketFd);
        ::unlink(fifo.c_str());
        ::unlink(socket.c_str());
        ::rmdir(folder.c_str());
    }
    std::vector<std::string> All() const { return {fifo, socket, folder}; }

    // Runs the read and expects it back within the bound; a reader that waits on the FIFO
    // is released by a writer end opened here, so that a failing test still ends.
    void ReturnsSoon(const std::string& what, const std::function<void()>& read) const {
        auto done = std::async(std::launch::async, read);
        if (done.wait_for(kBackgroundDeadline) == std::future_status::ready) {
            done.get();
            return;
        }
        ADD_FAILURE() << what << " blocked on a file that is not a regular file";
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        done.wait();
        if (w >= 0) ::close(w);
    }
};

}  // namespace QvTest
