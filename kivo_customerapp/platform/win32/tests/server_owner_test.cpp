/*
 * Checks how a client decides whether the server at the other end of a loopback connection may be
 * trusted. The tests build up in steps: which user SIDs are accepted, which processes a TCP table
 * names for the server, what an unnamed owner means, and the decision with its reason. Most of
 * them run over hand-made tables from listener(), serverEnd() and ownEnd(), so situations of
 * Windows and of Wine can be tested on either. The last test makes a real connection within this
 * process and goes through the system's own table.
 */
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
    // Text that is no SID gives an empty result, which the test rules out for the server before
    // using it.
    if (!ConvertStringSidToSidW(text, &sid))
        return {};
    const auto *bytes = static_cast<const BYTE *>(sid);
    // A SID varies in length with the number of its parts, so its length is asked for and its
    // bytes are copied. The copy outlives the system's buffer, which is freed next.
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
    // An empty Sid stands for an unknown current user and is passed on as a null pointer below.
    Sid current = row.currentUser ? sidFrom(row.currentUser) : Sid();
    ASSERT_FALSE(server.empty());
    EXPECT_EQ(win32::isTrustedServerSid(server.data(), current.empty() ? nullptr : current.data()), row.trusted);
}

// The whole SID has to match: AnotherUser differs from the current user in the last number alone,
// SameNumberOtherMachine agrees in the last number alone, and both are refused. The three system
// accounts are accepted even when the current user is unknown, whereas a user's SID then has
// nothing to match. Groups such as Administrators are no substitute for the user.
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

// Both ports are in host byte order, as the table rows hold them. They differ, so mixing up the
// two ends of a connection would show.
constexpr uint16_t serverPort = 4567;
constexpr uint16_t clientPort = 50000;

TcpTableRow listener(Address address, DWORD process, uint16_t port = serverPort)
{
    // The fields are local address and port, remote address and port, state, process. A listening
    // socket has no peer, hence the wildcard address and port 0 as its remote end.
    return {address, port, Address::wildcard, 0, MIB_TCP_STATE_LISTEN, process};
}

TcpTableRow serverEnd(uint16_t client, DWORD state, DWORD process)
{
    // The server's view of the connection: its own port is the local one, and the client's port
    // tells this connection from others to the same server.
    return {Address::loopback, serverPort, Address::loopback, client, state, process};
}

struct TableCase
{
    const char *name;
    std::vector<TcpTableRow> rows;
    // The expected processes, in the order of their first appearance in the table and without
    // repeats.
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

// The server's end of this very connection decides when it names a process: with listener 100 and
// end 200 the answer is 200. Otherwise the listeners on the port count, on the loopback or the
// wildcard address. An end with client port 50001 belongs to another connection, so listener 100
// is the answer there. SeveralListeners lists 100, 200 and 100 again and expects 100 and 200.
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

namespace {

using Status = win32::LoopbackServerOwners::Status;

// Our own end of the connection: 127.0.0.1:clientPort -> 127.0.0.1:serverPort.
TcpTableRow ownEnd(DWORD process, DWORD state = MIB_TCP_STATE_ESTAB, uint16_t client = clientPort)
{
    // The mirror image of serverEnd(), with the client's port as the local one.
    return {Address::loopback, client, Address::loopback, serverPort, state, process};
}

struct OwnersCase
{
    const char *name;
    std::vector<TcpTableRow> rows;
    // What is expected: the status together with the processes that could be named, which may be
    // some even when another owner is missing.
    win32::LoopbackServerOwners owners;
};

void PrintTo(const OwnersCase &row, std::ostream *out)
{
    *out << row.name;
}

class ServerOwners : public testing::TestWithParam<OwnersCase>
{
};

} // namespace

// Process 0 on a server's socket: whether the system names no owners at
// all, which our own end shows, or hides this one.
TEST_P(ServerOwners, TellUnreportedOwnersFromHiddenOnes)
{
    EXPECT_EQ(win32::loopbackServerOwners(GetParam().rows, serverPort, clientPort), GetParam().owners);
}

// When a server's socket has process 0, our own open end settles what that means. If it has
// process 0 too, the system reports no owners (notReported); if it is named, only the server's is
// lacking (serverUnnamed); if it is absent, closed or of another connection, nothing can be
// concluded (ownEndMissing). With the server's owner named, our own end does not matter and the
// status is listed. Without a server row it is notInTable.
INSTANTIATE_TEST_SUITE_P(
    Tables, ServerOwners,
    testing::Values(
        // As under Wine: every socket with process 0.
        OwnersCase{"NoneReported",
                   {listener(Address::wildcard, 0), serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0), ownEnd(0)},
                   {Status::notReported, {}}},
        OwnersCase{"NoneReportedListenerOnly", {listener(Address::loopback, 0), ownEnd(0)}, {Status::notReported, {}}},
        // Named owners beside unnamed ones are still checked.
        OwnersCase{"NoneReportedForOneOfTwoListeners",
                   {listener(Address::loopback, 0), listener(Address::wildcard, 100), ownEnd(0)},
                   {Status::notReported, {100}}},
        // As on Windows, where only the server's socket lacks its process.
        OwnersCase{"ServerEndUnnamed",
                   {listener(Address::wildcard, 100), serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0), ownEnd(300)},
                   {Status::serverUnnamed, {}}},
        OwnersCase{"ListenerUnnamed", {listener(Address::loopback, 0), ownEnd(300)}, {Status::serverUnnamed, {}}},
        OwnersCase{"OneOfTwoListenersUnnamed",
                   {listener(Address::loopback, 0), listener(Address::wildcard, 100), ownEnd(300)},
                   {Status::serverUnnamed, {100}}},
        OwnersCase{"ServerEndUnnamedOwnEndMissing",
                   {listener(Address::wildcard, 0), serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0)},
                   {Status::ownEndMissing, {}}},
        OwnersCase{"ListenerUnnamedOwnEndMissing", {listener(Address::wildcard, 0)}, {Status::ownEndMissing, {}}},
        // Windows lists a closed end without its process; it tells nothing.
        OwnersCase{"ServerEndUnnamedOwnEndClosed",
                   {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0), ownEnd(0, MIB_TCP_STATE_TIME_WAIT)},
                   {Status::ownEndMissing, {}}},
        OwnersCase{"ServerEndUnnamedOnlyAnotherConnectionsEnd",
                   {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0), ownEnd(0, MIB_TCP_STATE_ESTAB, clientPort + 1)},
                   {Status::ownEndMissing, {}}},
        OwnersCase{"ServerEndNamed",
                   {listener(Address::wildcard, 100), serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 200), ownEnd(300)},
                   {Status::listed, {200}}},
        OwnersCase{"ServerEndNamedOwnEndUnnamed", {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 200), ownEnd(0)},
                   {Status::listed, {200}}},
        OwnersCase{"ServerEndNamedOwnEndMissing", {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 200)},
                   {Status::listed, {200}}},
        OwnersCase{"ListenersNamed",
                   {listener(Address::loopback, 100), listener(Address::wildcard, 200), ownEnd(300)},
                   {Status::listed, {100, 200}}},
        OwnersCase{"OnlyOwnEnd", {ownEnd(0)}, {Status::notInTable, {}}},
        OwnersCase{"EmptyTable", {}, {Status::notInTable, {}}}),
    [](const testing::TestParamInfo<OwnersCase> &info) { return std::string(info.param.name); });

namespace {

// No process has this number: Windows counts in fours from small numbers.
constexpr DWORD goneProcess = 0xFFFFFFF0;

struct CheckCase
{
    const char *name;
    std::vector<TcpTableRow> rows;
    bool trusted;
    const wchar_t *reasonMentions; // null: no reason at all
    // Given by the row and not detected, so the rules for Wine are also tested on Windows and the
    // other way round.
    bool fromWine = false;
};

void PrintTo(const CheckCase &row, std::ostream *out)
{
    *out << row.name;
}

class LoopbackServerCheck : public testing::TestWithParam<CheckCase>
{
};

// The reasons are searched for these parts only. The text of unnamed is contained in that of wine,
// so in those rows it is the expected verdict that tells a refusal from the exception for Wine.
const wchar_t *const unreported = L"reports no owner for the sockets of the connection";
const wchar_t *const unnamed = L"reports no owner for its socket";
const wchar_t *const wine = L"Wine reports no owner for its socket";

} // namespace

// The whole decision over a given table, with the real user check for the
// processes it names (this one, or one that does not exist).
TEST_P(LoopbackServerCheck, DecidesOverTheTable)
{
    const CheckCase &row = GetParam();
    const win32::ServerCheck check = win32::checkLoopbackServer(row.rows, serverPort, clientPort, row.fromWine);
    EXPECT_EQ(check.trusted, row.trusted);
    // A reason does not imply a refusal: a server accepted although its owner is not reported must
    // still say so. Only a row without an expected text demands an empty reason.
    if (row.reasonMentions)
        EXPECT_NE(check.reason.find(row.reasonMentions), std::wstring::npos)
            << std::string(check.reason.begin(), check.reason.end());
    else
        EXPECT_EQ(check.reason, L"");
}

// An unnamed owner is accepted when the system names none at all, or when the table comes from
// Wine. It does not excuse the others: with a process beside it whose user cannot be read, the
// answer is no in both situations. A server that is not in the table is refused under Wine as
// well.
INSTANTIATE_TEST_SUITE_P(
    Tables, LoopbackServerCheck,
    testing::Values(
        CheckCase{"ServedByThisProcess",
                  {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, GetCurrentProcessId()), ownEnd(GetCurrentProcessId())},
                  true, nullptr},
        CheckCase{"ListenedToByThisProcess",
                  {listener(Address::wildcard, GetCurrentProcessId()), ownEnd(GetCurrentProcessId())}, true, nullptr},
        CheckCase{"NoneReported",
                  {listener(Address::wildcard, 0), serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0), ownEnd(0)}, true,
                  unreported},
        CheckCase{"NoneReportedBesideThisProcess",
                  {listener(Address::loopback, 0), listener(Address::wildcard, GetCurrentProcessId()), ownEnd(0)},
                  true, unreported},
        CheckCase{"NoneReportedBesideAGoneProcess",
                  {listener(Address::loopback, 0), listener(Address::wildcard, goneProcess), ownEnd(0)}, false,
                  L"cannot be read"},
        CheckCase{"ServerEndUnnamed",
                  {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0), ownEnd(GetCurrentProcessId())}, false,
                  L"though it does for ours"},
        CheckCase{"ServerEndUnnamedOwnEndMissing", {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0)}, false, unnamed},
        CheckCase{"ServedByAGoneProcess",
                  {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, goneProcess), ownEnd(GetCurrentProcessId())}, false,
                  L"cannot be read"},
        CheckCase{"NotInTable", {ownEnd(GetCurrentProcessId())}, false, L"not in the system's TCP table"},
        // Wine names no owner for a host program's socket, whatever it names for ours.
        CheckCase{"WineServerEndUnnamed",
                  {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0), ownEnd(GetCurrentProcessId())}, true, wine, true},
        CheckCase{"WineServerEndUnnamedOwnEndMissing", {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, 0)}, true, wine,
                  true},
        CheckCase{"WineUnnamedBesideAGoneProcess",
                  {listener(Address::loopback, 0), listener(Address::wildcard, goneProcess),
                   ownEnd(GetCurrentProcessId())},
                  false, L"cannot be read", true},
        CheckCase{"WineServedByThisProcess",
                  {serverEnd(clientPort, MIB_TCP_STATE_ESTAB, GetCurrentProcessId()), ownEnd(GetCurrentProcessId())},
                  true, nullptr, true},
        CheckCase{"WineNotInTable", {ownEnd(GetCurrentProcessId())}, false, L"not in the system's TCP table", true}),
    [](const testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

TEST(ServerOwner, ReadsTheUserOfThisProcess)
{
    DWORD error = 0;
    const std::optional<Sid> user = win32::processUserSid(GetCurrentProcessId(), error);
    ASSERT_TRUE(user) << error;
    // Two ways to the same user, by process id and directly, must give identical bytes, because
    // trust rests on comparing them.
    EXPECT_EQ(*user, win32::currentUserSid());
    // This process runs no service.
    EXPECT_FALSE(win32::serviceAccountSid(GetCurrentProcessId()));
}

// The whole check on a real loopback connection to a server of this process.
TEST(ServerOwner, AcceptsAServerOfThisUser)
{
    WSADATA data{};
    // Winsock has to be started before the first socket is created.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    {
        // The sockets live in an inner block, so they are destroyed before WSACleanup() ends the
        // use of Winsock.
        win32::UniqueSocket server(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one and test processes running side by side
        // do not collide. getsockname() below tells which it was.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        ASSERT_EQ(bind(server.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(listen(server.get(), 1), 0);
        ASSERT_EQ(getsockname(server.get(), reinterpret_cast<sockaddr *>(&address), &size), 0);
        win32::UniqueSocket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        // The system completes the connection from the listen queue, so this single thread can
        // connect without a call to accept().
        ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        sockaddr_in local{};
        // getsockname() takes the buffer's size in this variable and overwrites it, so it is set
        // anew before each use.
        size = sizeof local;
        ASSERT_EQ(getsockname(client.get(), reinterpret_cast<sockaddr *>(&local), &size), 0);

        // Windows names this process for the server's end; Wine names none, or not that one.
        const win32::LoopbackServerOwners owners =
            win32::loopbackServerOwners(win32::tcpTable(), ntohs(address.sin_port), ntohs(local.sin_port));
        const win32::ServerCheck check = win32::checkLoopbackServer(ntohs(address.sin_port), ntohs(local.sin_port));
        EXPECT_TRUE(check.trusted) << std::string(check.reason.begin(), check.reason.end());
        // The check must accept the server in every branch; only the explanation depends on the
        // system. Where no owners are reported at all, no process may be named and the reason has
        // to say so.
        if (owners.status == Status::notReported) {
            EXPECT_EQ(owners.processes, std::vector<DWORD>{});
            EXPECT_NE(check.reason.find(unreported), std::wstring::npos);
        } else if (owners.status != Status::listed && win32::tableFromWine()) {
            EXPECT_NE(check.reason.find(wine), std::wstring::npos);
        } else {
            // With the owner listed, this process must be the only one named, and there is nothing
            // to explain.
            EXPECT_EQ(owners, (win32::LoopbackServerOwners{Status::listed, {GetCurrentProcessId()}}));
            EXPECT_EQ(check.reason, L"");
        }
    }
    WSACleanup();
}
