#pragma once
// A completion port over epoll: the one place the socket pump meets the system's sockets.
//
// The pump is written against completion semantics: it posts an operation (connect,
// receive into a buffer it holds, send of bytes it holds, datagram receive) and later
// drains completions from one blocking wait. Here every socket is non-blocking and
// registered with one epoll instance; a posted operation is tried at once and, when the
// socket is not ready, parked until epoll reports readiness. Finished operations go on a
// FIFO queue, so completions come out in the order they finished, and one `Wait` with a
// time-out hands them out. Closing a socket completes its parked operations as cancelled
// (ECANCELED), as closing a socket does on a completion port.
//
// Operation records live in the caller's memory (the pump's arena): no allocation here.
// Single-threaded: only the thread that drives the pump touches a port.
#include <cstdint>

struct msghdr;
struct sockaddr;

namespace Oskeldar::Brevanta::Net::Platform {

enum class PortOpKind : uint8_t { Connect = 0, Receive = 1, ReceiveMessage = 2, Send = 3 };

struct PortSocket;

// One posted operation (the overlapped record). The caller fills `user` to find its way
// back from a completion.
struct PortOp {
    PortSocket* socket = nullptr;
    PortOp* nextDone = nullptr;  // link of the completion queue
    void* buffer = nullptr;      // receive/send bytes
    msghdr* message = nullptr;   // datagram receive
    uint64_t user = 0;
    uint32_t length = 0;         // bytes of buffer
    uint32_t bytes = 0;          // bytes transferred, valid on completion
    int32_t status = 0;          // 0 or an errno value, valid on completion
    PortOpKind kind = PortOpKind::Connect;
    uint8_t parked = 0;          // waiting for readiness
    uint8_t queued = 0;          // on the completion queue
};

// One socket as the port sees it.
struct PortSocket {
    int fd = -1;
    uint32_t interest = 0;  // epoll events currently registered
    PortOp* connect = nullptr;
    PortOp* receive = nullptr;  // a receive or datagram receive
    PortOp* send = nullptr;
};

struct PortCompletion {
    PortOp* op;
    int32_t status;  // 0 or errno
    uint32_t bytes;
};

class CompletionPort {
public:
    CompletionPort() = default;
    ~CompletionPort();
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    // 0 or an errno value.
    int Open();
    void Shut();

    // A new non-blocking, close-on-exec socket (family AF_INET/AF_INET6, type
    // SOCK_STREAM/SOCK_DGRAM) registered with the port. 0 or errno.
    int CreateSocket(PortSocket* s, int family, int type);
    // Parked operations complete with ECANCELED; the descriptor is closed.
    void CloseSocket(PortSocket* s);

    // Each returns 0 when the operation was posted (it will complete through Wait) or an
    // errno value when it failed at once (nothing will complete).
    int PostConnect(PortSocket* s, PortOp* op, const sockaddr* address, uint32_t addressLength);
    int PostReceive(PortSocket* s, PortOp* op, void* buffer, uint32_t length);
    int PostReceiveMessage(PortSocket* s, PortOp* op, msghdr* message);
    int PostSend(PortSocket* s, PortOp* op, const void* buffer, uint32_t length);

    // Waits up to timeoutMs (negative: forever) for at least one completion and takes up to
    // `max`. Returns the count (0 on time-out) or -errno.
    int Wait(PortCompletion* out, int max, int timeoutMs);

    bool HasQueued() const { return head_ != nullptr; }

private:
    void Finish(PortOp* op, int32_t status, uint32_t bytes);
    // -1 when the socket is not ready, else 0 or errno, with the bytes moved.
    int Attempt(PortOp* op, uint32_t* bytes);
    int Start(PortSocket* s, PortOp* op, PortOp** slot);
    void Ready(PortOp* op);
    void UpdateInterest(PortSocket* s);
    void OnReady(PortSocket* s, uint32_t events);

    int epoll_ = -1;
    PortOp* head_ = nullptr;
    PortOp* tail_ = nullptr;
};

}  // namespace Oskeldar::Brevanta::Net::Platform
