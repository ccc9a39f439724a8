#pragma once
// OSC over UDP for caldrift-live: a socket of its own bound to the asked
// address (loopback unless told otherwise: liblo 0.31's servers always
// bind every interface), a thread that receives datagrams and decodes them
// with liblo (messages and bundles), and a queue the frame loop empties
// once a frame. Nothing here touches the plugin.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/live/osc_address.h"

namespace live {

// Whether OSC was built in (liblo found).
bool oscBuilt();

class OscReceiver {
public:
    // Binds host:port (port 0: any free port). Throws fxhost::HostError with
    // one line when it cannot.
    OscReceiver(const std::string& host, int port);
    ~OscReceiver();
    OscReceiver(const OscReceiver&) = delete;
    OscReceiver& operator=(const OscReceiver&) = delete;

    // Every message received since the last call, oldest first.
    std::vector<OscMessage> take();
    int port() const { return boundPort; }
    const std::string& host() const { return boundHost; }
    // Messages dropped because the frame loop fell behind by kQueueLimit.
    long dropped() const { return droppedCount; }

    static constexpr std::size_t kQueueLimit = 4096;

private:
    void run();
    void decode(const char* data, std::size_t size, int depth);
    void push(OscMessage message);

    int socketFd = -1;
    int wakeFds[2] = {-1, -1};
    int boundPort = 0;
    std::string boundHost;
    std::mutex lock;
    std::deque<OscMessage> queue;
    std::atomic<long> droppedCount{0};
    std::thread worker;
};

}  // namespace live
