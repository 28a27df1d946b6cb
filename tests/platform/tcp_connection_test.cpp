#include "platform/net/tcp_connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mv {
namespace {

using namespace std::chrono_literals;

// A listener on loopback and the connection to it, for one test.
struct LoopbackPair {
    TcpListener listener;
    TcpConnection client;
    TcpConnection server;

    explicit LoopbackPair(ServiceHook hook = {}) : client(std::move(hook)) {
        listener.Listen("127.0.0.1");
        client.Connect("127.0.0.1", listener.Port());
        server = listener.Accept();
    }
};

TEST(TcpConnection, SendsAndReceivesLinesExactBytesAndAddresses) {
    LoopbackPair pair;
    pair.server.SendAll("220 hello\r\nsecond\nABCD");
    EXPECT_EQ(pair.client.ReceiveLine(), "220 hello");
    EXPECT_EQ(pair.client.ReceiveLine(), "second");
    char four[4];
    pair.client.ReceiveExact(four, 4);
    EXPECT_EQ(std::string(four, 4), "ABCD");

    EXPECT_EQ(pair.client.PeerAddress(), "127.0.0.1");
    EXPECT_EQ(pair.client.PeerPort(), pair.listener.Port());
    EXPECT_EQ(pair.client.LocalAddress(), "127.0.0.1");
    EXPECT_EQ(pair.server.PeerPort(), pair.client.LocalPort());
}

TEST(TcpConnection, PeerCloseEndsReceiveButFailsReceiveSomeAndLine) {
    LoopbackPair pair;
    pair.server.SendAll("xy");
    pair.server.Close();
    char buf[16];
    EXPECT_EQ(pair.client.Receive(buf, sizeof buf), 2u);
    EXPECT_EQ(pair.client.Receive(buf, sizeof buf), 0u);   // orderly end of data
    try {
        pair.client.ReceiveSome(buf, sizeof buf);
        FAIL() << "no error";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), ECONNRESET);
        EXPECT_EQ(std::string(e.what()).rfind("Socket Error # " + std::to_string(ECONNRESET) + "\r\n", 0), 0u);
    }
}

TEST(TcpConnection, FailuresCarryTheSocketErrorText) {
    TcpListener l;
    l.Listen("127.0.0.1");
    int closedPort = l.Port();
    l.Close();
    TcpConnection c;
    try {
        c.Connect("127.0.0.1", closedPort);
        FAIL() << "connected to a closed port";
    } catch (const ESocketError& e) {
        EXPECT_EQ(std::string(e.what()), "Socket Error # " + std::to_string(ECONNREFUSED) + "\r\nConnection refused");
    }
    EXPECT_THROW(c.Connect("no-such-host.invalid", 21), ESocketError);
    EXPECT_THROW(c.SendAll("x"), ESocketError);
}

TEST(TcpConnection, OverlongLineIsAnErrorNotAnEndlessRead) {
    LoopbackPair pair;
    pair.server.SendAll(std::string(300, 'a'));
    EXPECT_THROW(pair.client.ReceiveLine(100), ESocketError);
}

TEST(TcpConnection, BlockingCallRunsTheHookEvery50msAndCanBeCancelled) {
    int ticks = 0;
    TcpConnection* self = nullptr;
    LoopbackPair pair([&] {
        if (++ticks == 4 && self) self->Cancel().Set();
    });
    self = &pair.client;
    auto start = std::chrono::steady_clock::now();
    char buf[8];
    try {
        pair.client.Receive(buf, sizeof buf);
        FAIL() << "receive returned without data";
    } catch (const ESocketError& e) {
        EXPECT_TRUE(e.Cancelled());
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ticks, 4);
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 2s);
}

// A steady stream never leaves a call waiting 50 ms, yet the window must be
// serviced all the same: the peer keeps data flowing with pauses far below
// 50 ms while our side receives (or sends) for a while.
TEST(TcpConnection, HookKeepsItsPaceWhileDataKeepsFlowing) {
    for (const bool receiving : {true, false}) {
        SCOPED_TRACE(receiving ? "receive" : "send");
        std::vector<std::chrono::steady_clock::time_point> ticks;
        LoopbackPair pair([&] { ticks.push_back(std::chrono::steady_clock::now()); });
        const auto flow = 600ms;
        const auto start = std::chrono::steady_clock::now();
        std::thread peer([&] {
            std::string block(64 * 1024, 'x');
            char sink[64 * 1024];
            if (receiving) {
                while (std::chrono::steady_clock::now() - start < flow) {
                    pair.server.SendAll(block);
                    std::this_thread::sleep_for(2ms);
                }
                pair.server.Close();
            } else {
                while (pair.server.Receive(sink, sizeof sink) > 0) std::this_thread::sleep_for(2ms);
            }
        });
        if (receiving) {
            char buf[16 * 1024];
            while (pair.client.Receive(buf, sizeof buf) > 0) {}
        } else {
            const std::string piece(64 * 1024, 'y');
            while (std::chrono::steady_clock::now() - start < flow) pair.client.SendAll(piece);
            pair.client.Close();
        }
        peer.join();
        const auto took = std::chrono::steady_clock::now() - start;
        // About one run per 50 ms; a loaded machine stretches the flow and
        // the runs alike, so one run per 150 ms is a safe floor.
        EXPECT_GE(static_cast<double>(ticks.size()), took / 150ms) << "ran " << ticks.size() << " times in "
                                                                  << took / 1ms << " ms";
    }
}

TEST(TcpConnection, ListenerAcceptServicesWhileWaiting) {
    int ticks = 0;
    TcpListener l([&] { ++ticks; });
    l.Listen("127.0.0.1");
    std::thread late([port = l.Port()] {
        std::this_thread::sleep_for(200ms);
        TcpConnection c;
        c.Connect("127.0.0.1", port);
        c.SendAll("ok");
    });
    TcpConnection s = l.Accept();
    late.join();
    char buf[2];
    s.ReceiveExact(buf, 2);
    EXPECT_GE(ticks, 2);
}

// The service hook closes the socket a call is waiting on (a disconnect run
// from inside a command) and the next open takes over its number at once.
// The waiting call must end with ENOTCONN without polling that number again:
// the new descriptor belongs to someone else (here an eventfd that never
// becomes readable, as the window's event loop uses them).
TEST(TcpConnection, ACloseFromTheHookEndsTheWaitWithoutTouchingTheReusedNumber) {
    struct Case {
        const char* name;
        std::function<void(LoopbackPair&)> wait;    // blocks until the hook runs
        std::function<void(LoopbackPair&)> close;   // what the hook closes
    };
    char buf[16];
    const std::string bulk(64 * 1024 * 1024, 'x');   // more than both socket buffers hold
    const Case cases[] = {
        {"Receive", [&](LoopbackPair& p) { p.client.Receive(buf, sizeof buf); },
         [](LoopbackPair& p) { p.client.Close(); }},
        {"ReceiveLine", [](LoopbackPair& p) { p.client.ReceiveLine(); },
         [](LoopbackPair& p) { p.client.Close(); }},
        {"SendAll", [&](LoopbackPair& p) { p.client.SendAll(bulk); },
         [](LoopbackPair& p) { p.client.Close(); }},
        {"WaitReadable", [](LoopbackPair& p) { p.client.WaitReadable(5000); },
         [](LoopbackPair& p) { p.client.Close(); }},
        {"Accept", [](LoopbackPair& p) { p.listener.Accept(); },
         [](LoopbackPair& p) { p.listener.Close(); }},
        {"reconnected", [&](LoopbackPair& p) { p.client.Receive(buf, sizeof buf); },
         [](LoopbackPair& p) { p.client.Connect("127.0.0.1", p.listener.Port()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair p;
        int ticksAfterClose = -1;
        bool closing = false;
        int reused = -1;
        auto hook = [&] {
            if (closing) return;   // a wait inside the close itself (the reconnect)
            if (ticksAfterClose >= 0) {
                // Bounded: a wait that goes on is cancelled, not left to hang.
                if (++ticksAfterClose == 5) {
                    p.client.Cancel().Set();
                    p.listener.Cancel().Set();
                }
                return;
            }
            closing = true;
            c.close(p);
            reused = ::eventfd(0, EFD_CLOEXEC);
            closing = false;
            ticksAfterClose = 0;
        };
        p.client.SetServiceHook(hook);
        p.listener.SetServiceHook(hook);
        try {
            c.wait(p);
            ADD_FAILURE() << "the wait returned";
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.Code(), ENOTCONN) << e.what();
        }
        EXPECT_EQ(ticksAfterClose, 0);
        if (reused >= 0) ::close(reused);
    }
}

// Through a proxy the system's probes reach only the proxy, which keeps
// answering them when the server beyond it is gone: there every wait
// without a sign of life fails as a dead peer once the bound has passed.
// A direct connection on the same silence waits on (its probes reach the
// peer itself), and so does one through a proxy whose peer is slow but
// gives a sign of life within each bound.
class ProxySilence : public ::testing::Test {
protected:
    void SetUp() override {
        DeadPeerTiming t = saved_;
        t.ProxySilenceSeconds = 1;
        SetDeadPeerTiming(t);
    }
    void TearDown() override { SetDeadPeerTiming(saved_); }

private:
    const DeadPeerTiming saved_ = CurrentDeadPeerTiming();
};

TEST_F(ProxySilence, AWaitWithoutASignOfLifeFailsAsADeadPeer) {
    const std::string bulk(64 * 1024 * 1024, 'x');   // more than both socket buffers hold
    char buf[16];
    const struct {
        const char* name;
        std::function<void(TcpConnection&)> wait;
    } kinds[] = {
        {"a reply or data that never comes", [&](TcpConnection& c) { c.Receive(buf, sizeof buf); }},
        {"a send the peer never reads", [&](TcpConnection& c) { c.SendAll(bulk); }},
        // The last bytes of an upload sit in the send queue; the send
        // before them was given up as above.
        {"the end of a send the peer never reads",
         [&](TcpConnection& c) {
             EXPECT_THROW(c.SendAll(bulk), ESocketError);
             c.WaitSent();
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        LoopbackPair pair;
        pair.client.SetThroughProxy();
        const auto start = std::chrono::steady_clock::now();
        try {
            kind.wait(pair.client);
            ADD_FAILURE() << "the wait returned";
        } catch (const ESocketError& e) {
            EXPECT_EQ(std::string(e.what()), "Socket Error # 110\r\nConnection timed out");
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 10s);
    }
}

TEST_F(ProxySilence, ADirectConnectionOnTheSameSilenceWaitsOn) {
    int ticks = 0;
    TcpConnection* self = nullptr;
    LoopbackPair pair([&] {
        if (++ticks == 50 && self) self->Cancel().Set();   // 2.5 s
    });
    self = &pair.client;
    char buf[8];
    try {
        pair.client.Receive(buf, sizeof buf);
        FAIL() << "receive returned without data";
    } catch (const ESocketError& e) {
        EXPECT_TRUE(e.Cancelled()) << e.what();
    }
}

TEST_F(ProxySilence, EachSignOfLifeStartsTheBoundAnew) {
    {
        SCOPED_TRACE("a peer that sends a byte every 300 ms");
        LoopbackPair pair;
        pair.client.SetThroughProxy();
        std::thread peer([&] {
            for (int i = 0; i < 8; ++i) {
                std::this_thread::sleep_for(300ms);
                pair.server.SendAll("x");
            }
        });
        char buf[8];
        EXPECT_NO_THROW(pair.client.ReceiveExact(buf, sizeof buf));
        peer.join();
    }
    {
        // The send queue takes longer than the bound to drain: the wait
        // for its end sees it shrink and waits on.
        SCOPED_TRACE("a peer that reads 64 KiB every 100 ms");
        LoopbackPair pair;
        pair.client.SetThroughProxy();
        const std::size_t size = 2 << 20;
        std::thread peer([&] {
            std::vector<char> block(64 * 1024);
            for (std::size_t got = 0; got < size; got += block.size()) {
                std::this_thread::sleep_for(100ms);
                pair.server.ReceiveExact(block.data(), block.size());
            }
        });
        EXPECT_NO_THROW({
            pair.client.SendAll(std::string(size, 'y'));
            pair.client.WaitSent();
        });
        peer.join();
    }
}

} // namespace
} // namespace mv
