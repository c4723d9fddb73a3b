#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <juce_core/juce_core.h>

// A plain-HTTP server on 127.0.0.1 and a free port, for tests that must not leave the machine.
// Each connection gets the same scripted answer: the server reads the request head, records
// it, sends `first`, then (per `hold`) waits silently or trickles `trickleBytes` every
// `trickleIntervalMs` until released, sends `last` and closes.
class LoopbackHttpServer
{
public:
    enum class Hold
    {
        none,
        silent,
        trickle
    };

    struct Script
    {
        juce::String first;
        Hold hold = Hold::none;
        juce::String last;
        juce::String trickleBytes = "          ";
        int trickleIntervalMs = 50;
    };

    // A complete answer with status line, Content-Type, Content-Length and any extra header lines.
    static juce::String response (int status, const juce::String& reason, const juce::String& body,
                                  const juce::String& extraHeaders = {});

    explicit LoopbackHttpServer (Script script);
    ~LoopbackHttpServer();

    int port() const noexcept { return boundPort; }
    juce::String siteRoot() const { return "http://127.0.0.1:" + juce::String (boundPort); }

    // The request heads received so far, in order.
    std::vector<juce::String> requests() const;

    // Ends a hold: the server sends `last` and closes.
    void release();

    // True while a connection is held (after `first`, before release).
    bool isHolding() const noexcept { return holding.load(); }

    // Waits until a connection is held, up to timeoutMs; the test's own guard against a hang.
    bool waitUntilHolding (int timeoutMs) const;

    // A port on 127.0.0.1 that nothing listens on.
    static int closedPort();

private:
    class Worker;
    void serve (juce::StreamingSocket& client);

    const Script script;
    juce::StreamingSocket listener;
    int boundPort = 0;
    mutable std::mutex requestLock;
    std::vector<juce::String> requestHeads;
    juce::WaitableEvent released { true };
    std::atomic<bool> holding { false };
    std::unique_ptr<Worker> worker;
};
