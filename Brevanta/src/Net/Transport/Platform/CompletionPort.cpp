#include "Net/Transport/Platform/CompletionPort.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Oskeldar::Brevanta::Net::Platform {
namespace {

int64_t MonotonicMillis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Connect failures that the network answered (as opposed to a refused call): on a
// completion port they arrive as the connect's completion, so they do here too.
bool IsNetworkAnswer(int e) {
    return e == ECONNREFUSED || e == ETIMEDOUT || e == ECONNRESET || e == EHOSTUNREACH;
}

}  // namespace

CompletionPort::~CompletionPort() { Shut(); }

int CompletionPort::Open() {
    if (epoll_ >= 0) return 0;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    return epoll_ < 0 ? errno : 0;
}

void CompletionPort::Shut() {
    if (epoll_ >= 0) close(epoll_);
    epoll_ = -1;
    head_ = tail_ = nullptr;
}

int CompletionPort::CreateSocket(PortSocket* s, int family, int type) {
    int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    s->fd = fd;
    s->interest = 0;
    s->connect = s->receive = s->send = nullptr;
    return 0;
}

void CompletionPort::CloseSocket(PortSocket* s) {
    if (s->fd < 0) return;
    if (s->interest != 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, s->fd, nullptr);
    s->interest = 0;
    close(s->fd);
    s->fd = -1;
    if (s->connect) Finish(s->connect, ECANCELED, 0);
    if (s->receive) Finish(s->receive, ECANCELED, 0);
    if (s->send) Finish(s->send, ECANCELED, 0);
}

void CompletionPort::Finish(PortOp* op, int32_t status, uint32_t bytes) {
    PortSocket* s = op->socket;
    if (s) {
        if (s->connect == op) s->connect = nullptr;
        if (s->receive == op) s->receive = nullptr;
        if (s->send == op) s->send = nullptr;
    }
    op->parked = 0;
    op->queued = 1;
    op->status = status;
    op->bytes = bytes;
    op->nextDone = nullptr;
    if (tail_)
        tail_->nextDone = op;
    else
        head_ = op;
    tail_ = op;
}

// Level-triggered registration of exactly the directions that have parked operations.
// A socket with nothing parked is taken out of the set: epoll reports hang-up and error
// whatever the mask, and a socket nobody reads must not wake the wait.
void CompletionPort::UpdateInterest(PortSocket* s) {
    if (s->fd < 0) return;
    uint32_t want = 0;
    if (s->receive) want |= EPOLLIN;
    if (s->connect || s->send) want |= EPOLLOUT;
    if (want == s->interest) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.ptr = s;
    if (want == 0)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, s->fd, nullptr);
    else
        epoll_ctl(epoll_, s->interest == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, s->fd, &ev);
    s->interest = want;
}

int CompletionPort::Attempt(PortOp* op, uint32_t* bytes) {
    PortSocket* s = op->socket;
    *bytes = 0;
    for (;;) {
        ssize_t n = -1;
        switch (op->kind) {
        case PortOpKind::Connect: {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == EINPROGRESS || err == EALREADY) return -1;
            // SO_ERROR is 0 both after success and while still connecting; a connected
            // socket has a peer.
            if (err == 0) {
                sockaddr_storage peer{};
                socklen_t plen = sizeof peer;
                if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) {
                    if (errno == ENOTCONN) return -1;
                    err = errno;
                }
            }
            return err;
        }
        case PortOpKind::Receive: n = recv(s->fd, op->buffer, op->length, 0); break;
        case PortOpKind::ReceiveMessage: {
            msghdr* m = op->message;
            m->msg_namelen = op->length >> 16;
            m->msg_controllen = op->length & 0xFFFF;
            m->msg_flags = 0;
            n = recvmsg(s->fd, m, 0);
            // A datagram larger than the buffer is an error, as on a completion port.
            if (n >= 0 && (m->msg_flags & MSG_TRUNC)) return EMSGSIZE;
            break;
        }
        case PortOpKind::Send: n = send(s->fd, op->buffer, op->length, MSG_NOSIGNAL); break;
        }
        if (n >= 0) {
            *bytes = uint32_t(n);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        return errno;
    }
}

// Tried at once, as an overlapped call starts at once: done (queued as a completion),
// parked until the socket is ready, or failed at once (reported, nothing queued).
int CompletionPort::Start(PortSocket* s, PortOp* op, PortOp** slot) {
    *slot = op;
    uint32_t bytes = 0;
    int r = Attempt(op, &bytes);
    if (r > 0) {
        *slot = nullptr;
        UpdateInterest(s);
        return r;
    }
    if (r == 0) {
        Finish(op, 0, bytes);
    } else {
        op->parked = 1;
    }
    UpdateInterest(s);
    return 0;
}

int CompletionPort::PostConnect(PortSocket* s, PortOp* op, const sockaddr* address, uint32_t addressLength) {
    if (s->fd < 0 || s->connect) return EBADF;
    op->socket = s;
    op->kind = PortOpKind::Connect;
    op->bytes = 0;
    op->status = 0;
    op->queued = 0;
    int rc;
    do {
        rc = connect(s->fd, address, addressLength);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        Finish(op, 0, 0);
        return 0;
    }
    int e = errno;
    if (IsNetworkAnswer(e)) {
        Finish(op, e, 0);
        return 0;
    }
    if (e != EINPROGRESS) return e;
    s->connect = op;
    op->parked = 1;
    UpdateInterest(s);
    return 0;
}

int CompletionPort::PostReceive(PortSocket* s, PortOp* op, void* buffer, uint32_t length) {
    if (s->fd < 0 || s->receive) return EBADF;
    op->socket = s;
    op->kind = PortOpKind::Receive;
    op->buffer = buffer;
    op->length = length;
    op->queued = 0;
    return Start(s, op, &s->receive);
}

int CompletionPort::PostReceiveMessage(PortSocket* s, PortOp* op, msghdr* message) {
    if (s->fd < 0 || s->receive) return EBADF;
    op->socket = s;
    op->kind = PortOpKind::ReceiveMessage;
    op->message = message;
    // Both capacities are kept here because recvmsg overwrites them.
    op->length = (uint32_t(message->msg_namelen) << 16) | uint32_t(message->msg_controllen & 0xFFFF);
    op->queued = 0;
    return Start(s, op, &s->receive);
}

int CompletionPort::PostSend(PortSocket* s, PortOp* op, const void* buffer, uint32_t length) {
    if (s->fd < 0 || s->send) return EBADF;
    op->socket = s;
    op->kind = PortOpKind::Send;
    op->buffer = const_cast<void*>(buffer);
    op->length = length;
    op->queued = 0;
    return Start(s, op, &s->send);
}

void CompletionPort::Ready(PortOp* op) {
    uint32_t bytes = 0;
    int r = Attempt(op, &bytes);
    if (r >= 0) Finish(op, r, bytes);
}

void CompletionPort::OnReady(PortSocket* s, uint32_t events) {
    bool all = (events & (EPOLLERR | EPOLLHUP)) != 0;
    if (s->connect && (all || (events & EPOLLOUT))) Ready(s->connect);
    if (s->receive && (all || (events & EPOLLIN))) Ready(s->receive);
    if (s->send && (all || (events & EPOLLOUT))) Ready(s->send);
    UpdateInterest(s);
}

int CompletionPort::Wait(PortCompletion* out, int max, int timeoutMs) {
    if (epoll_ < 0) return -EBADF;
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMillis() + timeoutMs;
    epoll_event events[64];
    for (;;) {
        int wait = 0;
        if (!head_) {
            if (deadline < 0) {
                wait = -1;
            } else {
                int64_t left = deadline - MonotonicMillis();
                wait = left > 0 ? int(left) : 0;
            }
        }
        int n = epoll_wait(epoll_, events, 64, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        for (int i = 0; i < n; ++i) OnReady(static_cast<PortSocket*>(events[i].data.ptr), events[i].events);
        if (head_ || wait == 0) break;
        // Readiness that finished nothing (a spurious wake-up): keep waiting out the time.
    }
    int count = 0;
    while (head_ && count < max) {
        PortOp* op = head_;
        head_ = op->nextDone;
        if (!head_) tail_ = nullptr;
        op->nextDone = nullptr;
        op->queued = 0;
        out[count++] = PortCompletion{op, op->status, op->bytes};
    }
    return count;
}

}  // namespace Oskeldar::Brevanta::Net::Platform
