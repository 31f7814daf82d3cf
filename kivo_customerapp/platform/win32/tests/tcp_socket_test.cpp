#include "kivo_customerapp/platform/win32/tcp_socket.h"

#include <gtest/gtest.h>

#include <ws2tcpip.h>
#include <mstcpip.h>

#include <cstring>
#include <optional>
#include <vector>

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
    return win32::connectDecided(socket, 30000);
}

bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A request the connect made of its socket, and the state the socket was in.
struct ControlRequest
{
    SOCKET socket = INVALID_SOCKET;
    DWORD code = 0;
    std::vector<BYTE> input;
    bool bound = false; // connect() binds the socket: bound means asked too late
    int answer = 0;
};

// Stands in for the system's answer to the socket's requests: a fixed error
// code, or none to pass them on to the real controlSocket().
struct ControlCase
{
    const char *name;
    std::optional<int> answer;
};

void PrintTo(const ControlCase &row, std::ostream *out)
{
    *out << row.name;
}

win32::SocketControl recordingControl(std::vector<ControlRequest> &requests, std::optional<int> answer)
{
    return [&requests, answer](SOCKET socket, DWORD code, const void *input, DWORD inputSize) {
        ControlRequest request;
        request.socket = socket;
        request.code = code;
        const auto *bytes = static_cast<const BYTE *>(input);
        request.input.assign(bytes, bytes + inputSize);
        sockaddr_in local{};
        int size = sizeof local;
        request.bound = getsockname(socket, reinterpret_cast<sockaddr *>(&local), &size) == 0;
        request.answer = answer ? *answer : win32::controlSocket(socket, code, input, inputSize);
        requests.push_back(request);
        return request.answer;
    };
}

// The one request a loopback connect makes: no SYN retransmissions, asked
// before connect() sends the first SYN.
void expectNoSynRetransmissionsAsked(const std::vector<ControlRequest> &requests, SOCKET socket)
{
    ASSERT_EQ(requests.size(), 1u);
    const ControlRequest &request = requests.front();
    EXPECT_EQ(request.socket, socket);
    EXPECT_EQ(request.code, DWORD(SIO_TCP_INITIAL_RTO));
    EXPECT_FALSE(request.bound) << "asked after connecting";
    ASSERT_EQ(request.input.size(), sizeof(TCP_INITIAL_RTO_PARAMETERS));
    TCP_INITIAL_RTO_PARAMETERS parameters{};
    std::memcpy(&parameters, request.input.data(), sizeof parameters);
    EXPECT_EQ(parameters.Rtt, TCP_INITIAL_RTO_UNSPECIFIED_RTT);
    EXPECT_EQ(parameters.MaxSynRetransmissions, TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS);
}

class LoopbackConnect : public Winsock, public testing::WithParamInterface<ControlCase>
{
};

} // namespace

// Whatever the system answers to the request, the connect goes on.
TEST_P(LoopbackConnect, ReachesAListener)
{
    UniqueSocket listener;
    sockaddr_in address{};
    listenOnLoopback(listener, address);
    if (HasFatalFailure())
        return;

    std::vector<ControlRequest> requests;
    bool connectedAtOnce = false;
    const UniqueSocket socket = win32::startLoopbackConnect(ntohs(address.sin_port), connectedAtOnce,
                                                            recordingControl(requests, GetParam().answer));
    ASSERT_TRUE(socket);
    expectNoSynRetransmissionsAsked(requests, socket.get());
    if (!connectedAtOnce) {
        ASSERT_TRUE(awaitDecision(socket.get()));
    }
    EXPECT_EQ(win32::connectError(socket.get()), 0);
    const UniqueSocket accepted(accept(listener.get(), nullptr, nullptr));
    EXPECT_TRUE(accepted);
}

TEST_P(LoopbackConnect, IsRefusedWithoutAListener)
{
    UniqueSocket listener;
    sockaddr_in address{};
    listenOnLoopback(listener, address);
    if (HasFatalFailure())
        return;
    listener.reset(); // the port is free again

    std::vector<ControlRequest> requests;
    bool connectedAtOnce = true;
    const UniqueSocket socket = win32::startLoopbackConnect(ntohs(address.sin_port), connectedAtOnce,
                                                            recordingControl(requests, GetParam().answer));
    ASSERT_TRUE(socket);
    expectNoSynRetransmissionsAsked(requests, socket.get());
    EXPECT_FALSE(connectedAtOnce);
    ASSERT_TRUE(awaitDecision(socket.get()));
    EXPECT_EQ(win32::connectError(socket.get()), WSAECONNREFUSED);
}

INSTANTIATE_TEST_SUITE_P(Answers, LoopbackConnect,
                         testing::Values(ControlCase{"system", std::nullopt}, ControlCase{"taken", 0},
                                         ControlCase{"not_supported", WSAEOPNOTSUPP},
                                         ControlCase{"invalid_argument", WSAEINVAL}),
                         [](const testing::TestParamInfo<ControlCase> &info) { return std::string(info.param.name); });

// The display's own connect, as the system answers it: Windows takes the
// request as it is made.
TEST_F(Winsock, SystemTakesTheRequestForNoSynRetransmissions)
{
    UniqueSocket listener;
    sockaddr_in address{};
    listenOnLoopback(listener, address);
    if (HasFatalFailure())
        return;

    std::vector<ControlRequest> requests;
    bool connectedAtOnce = false;
    const UniqueSocket socket =
        win32::startLoopbackConnect(ntohs(address.sin_port), connectedAtOnce, recordingControl(requests, std::nullopt));
    ASSERT_TRUE(socket);
    expectNoSynRetransmissionsAsked(requests, socket.get());
    if (HasFatalFailure())
        return;
    const int answer = requests.front().answer;
    if (answer != 0 && underWine())
        GTEST_SKIP() << "Wine does not know SIO_TCP_INITIAL_RTO (Winsock error " << answer
                     << "); Windows 8 and later do";
    EXPECT_EQ(answer, 0);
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
