#include "kivo_customerapp/platform/win32/tcp_socket.h"

#include <gtest/gtest.h>

#include <ws2tcpip.h>

namespace {

using win32::UniqueSocket;

// Winsock for the test's lifetime, as Qt starts it for the display.
class Winsock : public testing::Test
{
protected:
    void SetUp() override
    {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

class TcpSocket : public Winsock, public testing::WithParamInterface<bool>
{
};

// A socket listening on a free loopback port.
void listenOnLoopback(UniqueSocket &listener, sockaddr_in &address)
{
    listener = UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(listener);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    int size = sizeof address;
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &size), 0);
}

// A loopback connection: the client's socket and the server's accepted end.
void connectPair(UniqueSocket &client, UniqueSocket &server)
{
    UniqueSocket listener;
    sockaddr_in address{};
    listenOnLoopback(listener, address);
    if (testing::Test::HasFatalFailure())
        return;

    client = UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(client);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    server = UniqueSocket(accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(server);
}

// Waits until a connecting socket has decided, as the display's event loop
// does: writable when connected, an exception when refused.
bool awaitDecision(SOCKET socket)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval timeout{30, 0};
    return select(0, nullptr, &writable, &failed, &timeout) == 1;
}

} // namespace

TEST_F(Winsock, LoopbackConnectReachesAListener)
{
    UniqueSocket listener;
    sockaddr_in address{};
    listenOnLoopback(listener, address);
    if (HasFatalFailure())
        return;

    bool connectedAtOnce = false;
    const UniqueSocket socket = win32::startLoopbackConnect(ntohs(address.sin_port), connectedAtOnce);
    ASSERT_TRUE(socket);
    if (!connectedAtOnce) {
        ASSERT_TRUE(awaitDecision(socket.get()));
    }
    EXPECT_EQ(win32::connectError(socket.get()), 0);
    const UniqueSocket accepted(accept(listener.get(), nullptr, nullptr));
    EXPECT_TRUE(accepted);
}

TEST_F(Winsock, LoopbackConnectIsRefusedWithoutAListener)
{
    UniqueSocket listener;
    sockaddr_in address{};
    listenOnLoopback(listener, address);
    if (HasFatalFailure())
        return;
    listener.reset(); // the port is free again

    bool connectedAtOnce = true;
    const UniqueSocket socket = win32::startLoopbackConnect(ntohs(address.sin_port), connectedAtOnce);
    ASSERT_TRUE(socket);
    EXPECT_FALSE(connectedAtOnce);
    ASSERT_TRUE(awaitDecision(socket.get()));
    EXPECT_EQ(win32::connectError(socket.get()), WSAECONNREFUSED);
}

// What the display's socket layer sees: the server ends the connection, the
// layer's read reports it and closes its handle; the duplicate tells how it
// ended.
TEST_P(TcpSocket, TellsResetFromOrderlyClose)
{
    const bool reset = GetParam();
    UniqueSocket client;
    UniqueSocket server;
    connectPair(client, server);
    if (HasFatalFailure())
        return;
    const UniqueSocket duplicate = win32::duplicateSocket(client.get());
    ASSERT_TRUE(duplicate);
    const std::optional<bool> whileOpen = win32::endedByReset(duplicate.get());
    if (!whileOpen)
        GTEST_SKIP() << "this system does not report a socket's TCP state (SIO_TCP_INFO); Wine does not";
    EXPECT_FALSE(*whileOpen);

    if (reset) {
        const linger abortive{1, 0};
        ASSERT_EQ(setsockopt(server.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive),
                             sizeof abortive),
                  0);
    }
    server.reset();
    char byte = 0;
    const int received = recv(client.get(), &byte, 1, 0);
    if (reset) {
        EXPECT_EQ(received, SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    } else {
        EXPECT_EQ(received, 0);
    }
    client.reset();

    EXPECT_EQ(win32::endedByReset(duplicate.get()), std::optional<bool>(reset));
}

INSTANTIATE_TEST_SUITE_P(EndOfConnection, TcpSocket, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Reset" : "OrderlyClose";
                         });
