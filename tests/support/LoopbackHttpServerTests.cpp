// The test server itself: a client that hangs up while the server still sends must end the
// server's answer, not the test program.

#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

TEST (LoopbackHttpServer, ClientHangingUpDuringATrickleEndsTheHold)
{
    LoopbackHttpServer::Script script;
    script.first = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n{";
    script.hold = LoopbackHttpServer::Hold::trickle;
    script.trickleIntervalMs = 5;
    LoopbackHttpServer server (script);

    {
        juce::StreamingSocket client;
        ASSERT_TRUE (client.connect ("127.0.0.1", server.port(), 5000));
        const juce::String head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ (client.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8()), (int) head.getNumBytesAsUTF8());
        ASSERT_TRUE (server.waitUntilHolding (20000));
    }

    // The writes after the hang-up fail; the server stops holding instead of raising SIGPIPE.
    for (int waited = 0; waited < 20000 && server.isHolding(); waited += 10)
        juce::Thread::sleep (10);
    EXPECT_FALSE (server.isHolding());
    EXPECT_EQ (server.requests().size(), 1u);
}
