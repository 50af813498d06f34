#include "Net/Transport/Platform/SocketErrors.h"

#include <cerrno>

namespace Oskeldar::Brevanta::Net::Platform {

using Core::Error;

Error CompletionStatusError(int e) {
    switch (e) {
    case ECONNREFUSED: return Error::ConnectionRefused;
    case ETIMEDOUT: return Error::TimedOut;
    // Local and remote disconnects, resets and aborts.
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN: return Error::ConnectionReset;
    // Network, host and port unreachable; a protocol that is unreachable is not a route
    // problem and stays a plain socket failure.
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN: return Error::NetworkUnreachable;
    default: return Error::SocketFailed;  // ECANCELED included
    }
}

Error SocketCallError(int e) {
    switch (e) {
    case EACCES:
    case EADDRINUSE:
    case EADDRNOTAVAIL: return Error::AddressInUse;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN:
    case ENOBUFS: return Error::CountOverBudget;
    case EPFNOSUPPORT:
    case EAFNOSUPPORT: return Error::UnsupportedAddressFamily;
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH: return Error::NetworkUnreachable;
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN:
    case EPIPE: return Error::ConnectionReset;
    case ETIMEDOUT: return Error::TimedOut;
    case ECONNREFUSED: return Error::ConnectionRefused;
    default: return Error::SocketFailed;
    }
}

}  // namespace Oskeldar::Brevanta::Net::Platform
