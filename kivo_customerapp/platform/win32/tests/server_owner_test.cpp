#include "kivo_customerapp/platform/win32/server_owner.h"
#include "kivo_customerapp/platform/win32/tcp_socket.h"
#include "kivo_customerapp/platform/win32/tcp_table.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <string>
#include <vector>

namespace {

using win32::Sid;
using win32::TcpTableRow;
using Address = TcpTableRow::Address;

Sid sidFrom(const wchar_t *text)
{
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid))
        return {};
    const auto *bytes = static_cast<const BYTE *>(sid);
    Sid result(bytes, bytes + GetLengthSid(sid));
    LocalFree(sid);
    return result;
}

struct TrustCase
{
    const char *name;
    const wchar_t *server;
    const wchar_t *currentUser; // null: the current user is unknown
    bool trusted;
};

class ServerSidTrust : public testing::TestWithParam<TrustCase>
{
};

constexpr const wchar_t *user = L"S-1-5-21-1004336348-1177238915-682003330-1001";

} // namespace

TEST_P(ServerSidTrust, AcceptsThisUserAndTheSystemOnly)
{
    const TrustCase &row = GetParam();
    Sid server = sidFrom(row.server);
    Sid current = row.currentUser ? sidFrom(row.currentUser) : Sid();
    ASSERT_FALSE(server.empty());
    EXPECT_EQ(win32::isTrustedServerSid(server.data(), current.empty() ? nullptr : current.data()), row.trusted);
}

INSTANTIATE_TEST_SUITE_P(
    Sids, ServerSidTrust,
    testing::Values(TrustCase{"ThisUser", user, user, true},
                    TrustCase{"LocalSystem", L"S-1-5-18", user, true},
                    TrustCase{"LocalService", L"S-1-5-19", user, true},
                    TrustCase{"NetworkService", L"S-1-5-20", user, true},
                    TrustCase{"SystemWithoutCurrentUser", L"S-1-5-18", nullptr, true},
                    TrustCase{"AnotherUser", L"S-1-5-21-1004336348-1177238915-682003330-1002", user, false},
                    TrustCase{"SameNumberOtherMachine", L"S-1-5-21-1-2-3-1001", user, false},
                    TrustCase{"ThisUserUnknown", user, nullptr, false},
                    TrustCase{"Administrators", L"S-1-5-32-544", user, false},
                    TrustCase{"Everyone", L"S-1-1-0", user, false},
                    TrustCase{"ServiceVirtualAccount", L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                              user, false}),
    [](const testing::TestParamInfo<TrustCase> &info) { return std::string(info.param.name); });

namespace {

constexpr uint16_t serverPort = 4567;
constexpr uint16_t clientPort = 50000;

TcpTableRow listener(Address address, DWORD process, uint16_t port = serverPort)
{
    return {address, port, Address::wildcard, 0, MIB_TCP_STATE_LISTEN, process};
}

TcpTableRow serverEnd(uint16_t client, DWORD state, DWORD process)
{
    return {Address::loopback, serverPort, Address::loopback, client, state, process};
}

struct TableCase
{
    const char *name;
    std::vector<TcpTableRow> rows;
    std::vector<DWORD> processes;
};

class ServerProcesses : public testing::TestWithParam<TableCase>
{
};

} // namespace

TEST_P(ServerProcesses, AreFoundInTheTcpTable)
{
    EXPECT_EQ(win32::loopbackServerProcesses(GetParam().rows, serverPort, clientPort), GetParam().processes);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ServerProcesses,
    testing::Values(
        TableCase{"LoopbackListener", {listener(Address::loopback, 100)}, {100}},
        TableCase{"WildcardListener", {listener(Address::wildcard, 100)}, {100}},
        TableCase{"ServerEndBeforeListener",
                  {listener(Address::wildcard, 100), serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 200)},
                  {200}},
        TableCase{"EndOfAnotherConnection",
                  {serverEnd(clientPort + 1, MIB_TCP_STATE_ESTAB, 200), listener(Address::loopback, 100)},
                  {100}},
        // A closed end is listed without its process.
        TableCase{"ServerEndClosed",
                  {serverEnd(clientPort, MIB_TCP_STATE_TIME_WAIT, 0), listener(Address::loopback, 100)},
                  {100}},
        TableCase{"OurOwnEnd",
                  {{Address::loopback, clientPort, Address::loopback, serverPort, MIB_TCP_STATE_ESTAB, 300}},
                  {}},
        TableCase{"SeveralListeners",
                  {listener(Address::loopback, 100), listener(Address::wildcard, 200), listener(Address::wildcard, 100)},
                  {100, 200}},
        TableCase{"ListenerOnAnotherPort", {listener(Address::loopback, 100, serverPort + 1)}, {}},
        TableCase{"ListenerOnAnotherAddress", {listener(Address::other, 100)}, {}},
        TableCase{"EmptyTable", {}, {}}),
    [](const testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

TEST(ServerOwner, ReadsTheUserOfThisProcess)
{
    DWORD error = 0;
    const std::optional<Sid> user = win32::processUserSid(GetCurrentProcessId(), error);
    ASSERT_TRUE(user) << error;
    EXPECT_EQ(*user, win32::currentUserSid());
    // This process runs no service.
    EXPECT_FALSE(win32::serviceAccountSid(GetCurrentProcessId()));
}

// The whole check on a real loopback connection to a server of this process.
TEST(ServerOwner, AcceptsAServerOfThisUser)
{
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    {
        win32::UniqueSocket server(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        ASSERT_EQ(bind(server.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(listen(server.get(), 1), 0);
        ASSERT_EQ(getsockname(server.get(), reinterpret_cast<sockaddr *>(&address), &size), 0);
        win32::UniqueSocket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        sockaddr_in local{};
        size = sizeof local;
        ASSERT_EQ(getsockname(client.get(), reinterpret_cast<sockaddr *>(&local), &size), 0);

        const std::vector<DWORD> processes =
            win32::loopbackServerProcesses(win32::tcpTable(), ntohs(address.sin_port), ntohs(local.sin_port));
        if (processes == std::vector<DWORD>{0})
            GTEST_SKIP() << "this system's TCP table names no owning processes";
        EXPECT_EQ(processes, std::vector<DWORD>{GetCurrentProcessId()});
        const win32::ServerCheck check = win32::checkLoopbackServer(ntohs(address.sin_port), ntohs(local.sin_port));
        EXPECT_TRUE(check.trusted);
        EXPECT_EQ(check.reason, L"");
    }
    WSACleanup();
}
