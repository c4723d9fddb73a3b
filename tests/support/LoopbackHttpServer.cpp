/*
 * Runs a small scripted HTTP server on its own thread. The worker accepts one connection at a time
 * and hands it to serve, which reads the head, records it and plays the script. Test threads meet
 * the worker through three things: the request list under its mutex, the holding flag, and the
 * released event that ends a hold.
 */
#include "support/LoopbackHttpServer.h"

#include <sys/socket.h>

namespace
{
// No test holds a connection longer; a broken test ends instead of hanging.
constexpr int maxHoldMs = 60000;
constexpr int pollMs = 20;
} // namespace

class LoopbackHttpServer::Worker : public juce::Thread
{
public:
    explicit Worker (LoopbackHttpServer& owner) : juce::Thread ("loopback http"), server (owner) {}

    void run() override
    {
        while (!threadShouldExit())
        {
            // Polling keeps the thread responsive to a stop request; going straight to
            // waitForNextConnection would block until a client came.
            if (server.listener.waitUntilReady (true, pollMs) != 1)
                continue;

            // Owned here, so the connection closes as soon as serve returns, whichever way it
            // ends.
            std::unique_ptr<juce::StreamingSocket> client (server.listener.waitForNextConnection());
            if (client != nullptr)
                server.serve (*client);
        }
    }

private:
    LoopbackHttpServer& server;
};

// Content-Length counts UTF-8 bytes, not characters: a body of one two-byte character gives 2.
// Extra header lines must each bring their own line ending.
juce::String LoopbackHttpServer::response (int status, const juce::String& reason, const juce::String& body,
                                           const juce::String& extraHeaders)
{
    return "HTTP/1.1 " + juce::String (status) + " " + reason + "\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + juce::String (body.getNumBytesAsUTF8()) + "\r\n" + extraHeaders +
           "Connection: close\r\n\r\n" + body;
}

LoopbackHttpServer::LoopbackHttpServer (Script scriptToUse) : script (std::move (scriptToUse))
{
    // Port 0 lets the system choose a free port, which is then read back.
    if (listener.createListener (0, "127.0.0.1"))
        boundPort = listener.getBoundPort();

    jassert (boundPort > 0);
    // The pointer is set before the thread starts because serve reads worker from that thread.
    worker = std::make_unique<Worker> (*this);
    worker->startThread();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Order matters: the exit flag is set first, then the event wakes a hold at once, and the
    // listener closes only after the worker has stopped using it.
    worker->signalThreadShouldExit();
    released.signal();
    worker->stopThread (maxHoldMs);
    listener.close();
}

std::vector<juce::String> LoopbackHttpServer::requests() const
{
    const std::lock_guard<std::mutex> lock (requestLock);
    return requestHeads;
}

void LoopbackHttpServer::release()
{
    // The event is manual-reset and never reset here, so later connections pass their hold without
    // waiting.
    released.signal();
}

bool LoopbackHttpServer::waitUntilHolding (int timeoutMs) const
{
    for (int waited = 0; waited < timeoutMs; waited += pollMs)
    {
        if (holding.load())
            return true;
        juce::Thread::sleep (pollMs);
    }
    return holding.load();
}

int LoopbackHttpServer::closedPort()
{
    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    const auto port = probe.getBoundPort();
    probe.close();
    return port;
}

void LoopbackHttpServer::serve (juce::StreamingSocket& client)
{
    juce::MemoryOutputStream head;
    char byte = 0;
    // Reads byte by byte up to the blank line. Only idle polls add to waited, so it gives up after
    // 250 of them at 20 ms and records what has arrived; a client that closes early is not
    // recorded.
    for (int waited = 0; !head.toString().endsWith ("\r\n\r\n") && waited < 5000;)
    {
        if (client.waitUntilReady (true, pollMs) != 1)
        {
            waited += pollMs;
            continue;
        }
        if (client.read (&byte, 1, false) != 1)
            return;
        head.writeByte (byte);
    }

    {
        const std::lock_guard<std::mutex> lock (requestLock);
        requestHeads.push_back (head.toString());
    }

    // Not StreamingSocket::write: a client that has hung up (a check that gave up during a
    // trickle) must fail the write, not raise SIGPIPE, which ends the whole test program.
    const auto send = [&client] (const juce::String& text)
    {
        const auto size = text.getNumBytesAsUTF8();
        // Empty text succeeds without a call, and a partial send counts as failure.
        return size == 0 ||
               ::send (client.getRawSocketHandle(), text.toRawUTF8(), size, MSG_NOSIGNAL) == (ssize_t) size;
    };

    if (!send (script.first))
        return;

    if (script.hold != Hold::none)
    {
        holding = true;
        // The interval paces silent holds too. At the default 50 ms the limit is 1200 rounds.
        for (int waited = 0; waited < maxHoldMs && !worker->threadShouldExit(); waited += script.trickleIntervalMs)
        {
            if (released.wait (script.trickleIntervalMs))
                break;
            if (script.hold == Hold::trickle && !send (script.trickleBytes))
                break;
        }
        holding = false;
    }

    // Also reached after a timeout or a failed trickle; the result is ignored because the
    // connection closes next.
    send (script.last);
}
