/*
 * Receives OSC over UDP on a thread of its own and hands decoded messages to the frame loop
 * through a locked queue. The constructor binds the socket, records the address actually bound,
 * opens a wake pipe and starts run; run waits on the socket and the pipe together and passes each
 * datagram to decode, which splits bundles, has liblo read messages and appends them through push.
 * take empties the queue from the frame loop, and the destructor writes to the pipe so run returns
 * before it is joined. Without liblo built in, the constructor always throws and decode does
 * nothing.
 */
#include "tools/live/osc_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host.h"

#ifdef CALDRIFT_LIVE_OSC
#include <lo/lo.h>
#endif

namespace live {

bool oscBuilt() {
#ifdef CALDRIFT_LIVE_OSC
    return true;
#else
    return false;
#endif
}

OscReceiver::OscReceiver(const std::string& host, int port) {
#ifndef CALDRIFT_LIVE_OSC
    (void)host;
    (void)port;
    throw fxhost::HostError("OSC is not built in (it needs liblo, Debian liblo-dev)");
#else
    // AI_PASSIVE asks for addresses to bind to, AI_NUMERICSERV takes the port as a number with no
    // service lookup, and AF_UNSPEC lets both IPv4 and IPv6 answers be tried.
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (code != 0) throw fxhost::HostError("OSC: cannot listen on '" + host + "': " + ::gai_strerror(code));
    std::string failure = "no address";
    // The first address that binds is kept; failure holds the last error, which is reported if
    // none binds.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0) {
            socketFd = fd;
            break;
        }
        failure = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (socketFd < 0)
        throw fxhost::HostError("OSC: cannot listen on " + host + " port " + service + ": " + failure);
    // getsockname gives the address and port really bound, which for port 0 is the free port the
    // system chose; host() and port() report these.
    sockaddr_storage bound {};
    socklen_t length = sizeof(bound);
    ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&bound), &length);
    char text[INET6_ADDRSTRLEN] = {};
    if (bound.ss_family == AF_INET6) {
        const auto* six = reinterpret_cast<const sockaddr_in6*>(&bound);
        ::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof(text));
        boundPort = ntohs(six->sin6_port);
    } else {
        const auto* four = reinterpret_cast<const sockaddr_in*>(&bound);
        ::inet_ntop(AF_INET, &four->sin_addr, text, sizeof(text));
        boundPort = ntohs(four->sin_port);
    }
    boundHost = text;
    // The pipe's read end wakes run's poll when the destructor writes to it.
    if (::pipe2(wakeFds, O_CLOEXEC) != 0) {
        ::close(socketFd);
        throw fxhost::HostError(std::string("OSC: ") + std::strerror(errno));
    }
    // The thread starts last, once every descriptor it uses is open.
    worker = std::thread([this] { run(); });
#endif
}

// Writing one byte makes run return; join waits for that before the descriptors it polls are
// closed.
OscReceiver::~OscReceiver() {
    if (wakeFds[1] >= 0) {
        const char stop = 1;
        (void)::write(wakeFds[1], &stop, 1);
    }
    if (worker.joinable()) worker.join();
    for (int fd : {socketFd, wakeFds[0], wakeFds[1]})
        if (fd >= 0) ::close(fd);
}

// Moves the whole queue out under the lock, so the receiving thread waits only for that move.
std::vector<OscMessage> OscReceiver::take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<OscMessage> out(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
    return out;
}

void OscReceiver::push(OscMessage message) {
    std::lock_guard<std::mutex> guard(lock);
    // When the queue is full the new message is dropped, not the oldest, and only the count
    // records it.
    if (queue.size() >= kQueueLimit) {
        ++droppedCount;
        return;
    }
    queue.push_back(std::move(message));
}

void OscReceiver::run() {
    // 64 KiB holds any UDP datagram whole.
    std::vector<char> buffer(65536);
    for (;;) {
        pollfd watch[2] = {{socketFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        // poll waits with no time limit; a signal only restarts the wait, and any other error ends
        // the thread.
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe, including its write end closing, stops the thread.
        if (watch[1].revents) return;
        if (!(watch[0].revents & POLLIN)) continue;
        const ssize_t size = ::recv(socketFd, buffer.data(), buffer.size(), 0);
        // A failed receive is skipped and the loop waits again.
        if (size < 0) continue;
        decode(buffer.data(), static_cast<std::size_t>(size), 0);
    }
}

// A bundle ("#bundle", a time tag, then elements each led by its size) is
// taken apart here, its messages applied at once (time tags are not kept:
// a live show wants a message now); a message is decoded by liblo.
void OscReceiver::decode(const char* data, std::size_t size, int depth) {
#ifdef CALDRIFT_LIVE_OSC
    OscMessage message;
    // A bundle starts with "#bundle" and its terminating zero (8 bytes) and a time tag (8 bytes),
    // so its first element starts at byte 16.
    if (size >= 16 && std::memcmp(data, "#bundle", 8) == 0) {
        // Bundles nested more than 8 deep are dropped without any message.
        if (depth > 8) return;
        std::size_t at = 16;
        while (at + 4 <= size) {
            std::uint32_t length = 0;
            std::memcpy(&length, data + at, 4);
            length = ntohl(length);
            at += 4;
            // An element must fit in what is left and be a multiple of 4 bytes; at the first that
            // does not, one malformed message is queued and the rest of the bundle is dropped,
            // while elements decoded before it stay queued.
            if (length > size - at || length % 4 != 0) {
                message.malformed = "a bundle element runs past its end";
                push(std::move(message));
                return;
            }
            decode(data + at, length, depth + 1);
            at += length;
        }
        return;
    }
    std::vector<char> copy(data, data + size);  // liblo converts byte order in place
    int result = 0;
    lo_message m = lo_message_deserialise(copy.data(), copy.size(), &result);
    if (!m) {
        message.malformed = "liblo error " + std::to_string(result);
        push(std::move(message));
        return;
    }
    const char* path = lo_get_path(copy.data(), static_cast<ssize_t>(copy.size()));
    message.address = path ? path : "";
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    const int count = lo_message_get_argc(m);
    // Every argument is kept, even one of a type that gets no value here, so interpretOsc sees the
    // real count and can name the type it refuses.
    for (int i = 0; i < count && types; ++i) {
        OscArgument a;
        a.type = types[i];
        switch (a.type) {
        case 'f': a.number = argv[i]->f; break;
        case 'd': a.number = argv[i]->d; break;
        case 'i': a.number = argv[i]->i; break;
        // A 64-bit integer is turned into a double, which is exact only up to 2^53.
        case 'h': a.number = static_cast<double>(argv[i]->h); break;
        case 's':
        case 'S': a.text = &argv[i]->s; break;
        case 'T': a.number = 1.0; break;
        case 'F': a.number = 0.0; break;
        default: break;
        }
        message.arguments.push_back(std::move(a));
    }
    // Everything needed has been copied out of the liblo message before it is freed.
    lo_message_free(m);
    push(std::move(message));
#else
    (void)data;
    (void)size;
    (void)depth;
#endif
}

}  // namespace live
