/*
 * Checks the server ping from its byte encoding up to whole exchanges over loopback. The first
 * tests call the parts without a network: VarInt coding, handshake bytes, address parsing, the
 * choice among SRV records and the reading of status JSON. The PingTest fixture then runs complete
 * pings, with names answered by a fake DNS responder or a hosts file of its own, and connections
 * answered by a fake game server whose port goes into the address or an SRV record. Records must
 * be added to the fake DNS before the ping that needs them. The endpoint table is shared by the
 * process, so the test that changes it resets it at its end.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_dns.hpp"
#include "fakes/fake_minecraft_server.hpp"
#include "fs_fixture.hpp"
#include "utils/endpoints.hpp"
#include "utils/mc_records.hpp"
#include "utils/server_ping.hpp"

namespace {

namespace sp = utils::server_ping;
namespace mc = utils::mc_utils;
using fakes::FakeMinecraftServer;
using namespace std::string_literals;

// ---- VarInt and handshake ----

Result<std::int32_t> read_varint(const std::string& bytes) {
    // The position lives outside the lambda, so each call hands out the next byte and the reader
    // decides how many it takes. Bytes left over after the number go unnoticed here.
    std::size_t at = 0;
    return sp::modern::varint::read([&]() -> Result<std::optional<std::uint8_t>> {
        // The end of input is a successful result with an empty optional, not an error of the
        // source; turning it into an Io error is the reader's part.
        if (at >= bytes.size()) return std::optional<std::uint8_t>();
        return std::optional<std::uint8_t>(static_cast<std::uint8_t>(bytes[at++]));
    });
}

// Writer, size and reader are checked against the same bytes, so a change to one of them that the
// others don't follow fails here.
TEST(VarInt, WritesReadsAndSizesTheProtocolForm) {
    struct Case {
        std::int32_t value;
        std::string bytes;
    };
    // Seven bits go into a byte, lowest group first, and the high bit says that more follow. 300
    // is 2 * 128 + 44, so it gives 0x2C with the high bit set, 0xAC, then 0x02. -1 is written as
    // 32 set bits: four bytes of 0xFF and the last four bits as 0x0F. The zero needs the s suffix,
    // since a plain literal would end at its null byte and give an empty string.
    const Case cases[] = {{0, "\x00"s}, {127, "\x7F"}, {128, "\x80\x01"}, {300, "\xAC\x02"}, {25565, "\xDD\xC7\x01"},
                          {2147483647, "\xFF\xFF\xFF\xFF\x07"}, {-1, "\xFF\xFF\xFF\xFF\x0F"}};
    for (const auto& c : cases) {
        std::string out;
        sp::modern::varint::write(out, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
        EXPECT_EQ(sp::modern::varint::get_byte_size(c.value), c.bytes.size()) << c.value;
        EXPECT_EQ(read_varint(c.bytes).value(), c.value) << c.value;
    }
    // Five bytes hold 35 bits, enough for a 32-bit value, so a fifth byte that still announces
    // another is an error even though the input goes on.
    const auto too_big = read_varint("\xFF\xFF\xFF\xFF\xFF\x00"s);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message(), "IO error: VarInt too big");
    EXPECT_EQ(read_varint("\x80\x80").error().kind(), ErrorKind::Io);  // the stream ends inside the number
}

TEST(Handshake, IsExactlySizedWithProtocolMinusOne) {
    // The length prefix doesn't count itself: one byte of packet id, five for protocol -1, one for
    // the host length, nine for "localhost", two for the port and one for the next state make 19,
    // or 0x13, and 20 bytes with the prefix. The port is big-endian, unlike the VarInts: 25565 is
    // 0x63DD.
    const std::string packet = sp::modern::handshake_packet("localhost", 25565);
    EXPECT_EQ(packet, "\x13\x00\xFF\xFF\xFF\xFF\x0F\x09localhost\x63\xDD\x01"s);
    EXPECT_EQ(packet.size(), 20u);
}

// ---- address, SRV choice, status records ----

TEST(PingAddress, FollowsTheAddressGrammar) {
    struct Case {
        const char* address;
        const char* host;  // empty: refused
        std::uint16_t port;
        const char* reason;
    };
    // An address without a port gets 25565. The port is read as a number, so 0007 is 7, while
    // 70000 consists of digits but does not fit 16 bits and gets another reason than 12ab. A bare
    // ::1 is taken whole as the host rather than split at its last colon; a port after an IPv6
    // address needs the brackets.
    const Case cases[] = {
        {"play.test", "play.test", 25565, ""},
        {"play.test:25570", "play.test", 25570, ""},
        {"play.test:0007", "play.test", 7, ""},
        {"[::1]:25566", "::1", 25566, ""},
        {"[::1]", "::1", 25565, ""},
        {"::1", "::1", 25565, ""},
        {"host:", "", 0, "Port must be numeric: host:"},
        {"host:12ab", "", 0, "Port must be numeric: host:12ab"},
        {"host:70000", "", 0, "Unparseable port number: 70000"},
        {":25565", "", 0, "Host part cannot be empty: :25565"},
        {"[::1", "", 0, "Invalid bracketed host/port: [::1"},
        {"[::1]x", "", 0, "Only a colon may follow a close bracket: [::1]x"},
        {"[::1]:", "", 0, "Port must be numeric after brackets: [::1]:"},
        {"[]:25565", "", 0, "Host part cannot be empty: []:25565"},
    };
    for (const auto& c : cases) {
        std::string reason;
        const auto parsed = mc::parse_address(c.address, &reason);
        // An empty host in the table marks a row that must be refused. Such a row compares the
        // reason alone, and its port of 0 is a filler.
        if (*c.host) {
            ASSERT_TRUE(parsed) << c.address << ": " << reason;
            EXPECT_EQ(parsed->host, c.host) << c.address;
            EXPECT_EQ(parsed->port, c.port) << c.address;
        } else {
            EXPECT_FALSE(parsed) << c.address;
            EXPECT_EQ(reason, c.reason) << c.address;
        }
    }
    // A whole ping reports the parser's reason behind its own prefix, in the error field of an
    // ordinary answer.
    const auto refused = mc::ping_server_status("host:70000");
    EXPECT_EQ(refused.error, "Invalid address format: Unparseable port number: 70000");
}

// The choice has no random part: 5 beats 10 as priority, 20 beats 10 as weight when priorities are
// equal, and a full tie goes to the record listed first. An empty list gives no record, which
// callers must check before they dereference.
TEST(SrvChoice, LowestPriorityThenHighestWeightThenFirst) {
    auto rec = [](std::uint16_t p, std::uint16_t w, std::string t) { return sp::SrvRecord{p, w, 1, std::move(t)}; };
    EXPECT_EQ(sp::choose_srv_record({rec(10, 0, "a."), rec(5, 0, "b.")})->target, "b.");
    EXPECT_EQ(sp::choose_srv_record({rec(5, 10, "a."), rec(5, 20, "b.")})->target, "b.");
    EXPECT_EQ(sp::choose_srv_record({rec(5, 10, "a."), rec(5, 10, "b.")})->target, "a.");
    EXPECT_FALSE(sp::choose_srv_record({}));
}

TEST(StatusJson, BuildsTheAnswerFromTheStatus) {
    struct Case {
        const char* json;
        const char* answer;  // the answer's JSON, or the start of the error
    };
    // The players' count is carried as unsigned 32 bits, so -1 comes out as 4294967295. The
    // description text joins "A ", "B" and "C" and passes over the translate part; an array, or an
    // object with translate alone, gives null text while description_json keeps the original. A
    // line break inside the favicon data is dropped, and a data address of another image type
    // gives null.
    const Case cases[] = {
        {R"({"players":{"max":20,"online":-1}})",
         R"({"description":null,"description_json":null,"version_name":null,"version_protocol":null,)"
         R"("players_online":4294967295,"players_max":20,"favicon_base64":null,"latency_ms":null})"},
        {R"({"description":{"text":"A ","extra":[{"text":"B"},"C",{"translate":"x"}]},"version":{"name":"1.20","protocol":763}})",
         R"({"description":"A BC","description_json":{"text":"A ","extra":[{"text":"B"},"C",{"translate":"x"}]},)"
         R"("version_name":"1.20","version_protocol":763,"players_online":null,"players_max":null,)"
         R"("favicon_base64":null,"latency_ms":null})"},
        {R"({"description":["a",{"text":"b"}],"favicon":"data:image/png;base64,AA\nAA"})",
         R"({"description":null,"description_json":["a",{"text":"b"}],"version_name":null,"version_protocol":null,)"
         R"("players_online":null,"players_max":null,"favicon_base64":"AAAA","latency_ms":null})"},
        {R"({"description":"\u00a7aGreen","favicon":"data:image/jpeg;base64,AAAA"})",
         R"({"description":"§aGreen","description_json":"§aGreen","version_name":null,"version_protocol":null,)"
         R"("players_online":null,"players_max":null,"favicon_base64":null,"latency_ms":null})"},
        {R"({"description":{"translate":"only"}})",
         R"({"description":null,"description_json":{"translate":"only"},"version_name":null,"version_protocol":null,)"
         R"("players_online":null,"players_max":null,"favicon_base64":null,"latency_ms":null})"},
        {R"({"players":{"max":20}})", "JSON error: missing field `online`"},
        {R"({"favicon":"abc"})", "JSON error: relative URL without a base"},
        {R"({"version":{"name":"x","protocol":"765"}})", "JSON error: invalid type"},
        {R"({"ping":1,"ping":2})", "JSON error: duplicate field `ping`"},
        {R"({} trailing)", "JSON error: trailing characters"},
    };
    for (const auto& c : cases) {
        auto status = sp::parse_status(c.json);
        // Rows that expect an error are known by their prefix, and only the start of the message
        // is compared. Successful rows compare the entire text, so key order and the written nulls
        // are part of what is checked.
        if (std::string(c.answer).starts_with("JSON error")) {
            ASSERT_FALSE(status) << c.json;
            EXPECT_TRUE(status.error().message().starts_with(c.answer)) << c.json << ": " << status.error().message();
            continue;
        }
        ASSERT_TRUE(status) << c.json << ": " << status.error().message();
        // The second member is the latency, left empty because no connection was made. The status
        // is moved from here, so nothing after this may read it.
        EXPECT_EQ(jr::to_text(mc::ping_info_from_status({std::move(*status), std::nullopt})), c.answer) << c.json;
    }
}

// ---- against the fakes ----

// A resolver that asks only the fake responder, with a hosts file of the test's own.
class PingTest : public ::testing::Test {
protected:
    // The fake must be listening before its address goes into the settings, and a fatal failure
    // here keeps the test body from running. mc.test and six.test come from the hosts file and
    // need no address record. The limit of 20 s covers the whole ping, and 2 s applies to a query,
    // so one lost query doesn't use up the ping's time.
    void SetUp() override {
        ASSERT_TRUE(dns_.listening());
        fs_fixture::write_file(tmp_ / "hosts", "127.0.0.1 mc.test\n::1 six.test\n");
        settings_.resolver.name_servers = {dns_.server()};
        settings_.resolver.hosts_file = tmp_ / "hosts";
        settings_.resolver.query_timeout = std::chrono::milliseconds(2000);
        settings_.time_limit = std::chrono::seconds(20);
    }
    // Reads settings_ at the time of the call, so a test can change a limit between two pings.
    mc::ServerPingInfo ping(const std::string& address) { return mc::ping_server_status(address, settings_); }
    static std::string at(const FakeMinecraftServer& s, const char* host = "mc.test") {
        return std::string(host) + ":" + std::to_string(s.port());
    }

    fs_fixture::TempDir tmp_;
    fakes::FakeDns dns_;
    mc::PingSettings settings_;
};

TEST_F(PingTest, ANormalStatusComesWithLatencyAndNoErrorKey) {
    FakeMinecraftServer server;
    ASSERT_TRUE(server.listening());
    const auto info = ping(at(server));
    ASSERT_FALSE(info.error) << *info.error;
    EXPECT_EQ(info.description, "A Fake Server");
    EXPECT_EQ(info.version_name, "1.20.4");
    EXPECT_EQ(info.players_online, 3u);
    ASSERT_TRUE(info.latency_ms);
    // The bound is the fixture's time limit in milliseconds; a larger value could not come from a
    // ping that finished in time.
    EXPECT_LT(*info.latency_ms, 20000u);
    const std::string text = jr::to_text(info);
    // A successful answer leaves the error key out altogether, while other empty fields are
    // written as null.
    EXPECT_EQ(text.find("\"error\""), std::string::npos) << text;
    // The handshake names the host as written and the port.
    ASSERT_EQ(server.handshakes().size(), 1u);
    EXPECT_EQ(server.handshakes()[0], sp::modern::handshake_packet("mc.test", server.port()));
}

// Latency is taken from the pong, which follows the status. By then the answer is usable, so a
// failure at this step costs the latency alone and sets no error.
TEST_F(PingTest, AMissingOrWrongPongStillSucceedsWithoutLatency) {
    for (auto pong : {FakeMinecraftServer::Pong::None, FakeMinecraftServer::Pong::Wrong}) {
        FakeMinecraftServer server({.pong = pong});
        const auto info = ping(at(server));
        ASSERT_FALSE(info.error) << *info.error;
        EXPECT_EQ(info.version_name, "1.20.4");
        EXPECT_EQ(info.latency_ms, std::nullopt);
    }
}

TEST_F(PingTest, GarbledAnswersFailInsideTheAnswer) {
    struct Case {
        std::string raw;
        const char* error;
    };
    // The first row is framed correctly, one id byte and two of text making 3, but has packet id 1
    // instead of 0. The lengths -1, 2147483647 and 2 << 20, which is 2097152, are refused from the
    // prefix alone. In the row with a huge JSON length, the packet's 7 bytes are one of id, five
    // of length and one of text, so the outer length is valid and the inner one has to be checked
    // against it.
    const Case cases[] = {
        {FakeMinecraftServer::varint(3) + FakeMinecraftServer::varint(1) + "{}", "Server ping failed: Other error: Unexpected status response"},
        {"\xFF\xFF\xFF\xFF\xFF\x01"s, "Server ping failed: IO error: VarInt too big"},
        {FakeMinecraftServer::varint(-1), "Server ping failed: Other error: Invalid status response packet length"},
        {FakeMinecraftServer::varint(0x7FFFFFFF), "Server ping failed: Other error: Invalid status response packet length"},
        {FakeMinecraftServer::varint(2 << 20), "Server ping failed: Other error: Invalid status response packet length"},
        // A JSON length of 2^31-1 inside a packet of 7 bytes: refused, not allocated.
        {FakeMinecraftServer::varint(7) + FakeMinecraftServer::varint(0) + FakeMinecraftServer::varint(0x7FFFFFFF) + "x",
         "Server ping failed: IO error: early eof"},
        {FakeMinecraftServer::status_packet(R"({"players":{"max":1}})"), "Server ping failed: JSON error: missing field `online`"},
    };
    // ru_maxrss is the peak of the process and never falls, so one reading before the loop and one
    // after it cover the rows together.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (const auto& c : cases) {
        FakeMinecraftServer server({.raw_response = c.raw});
        const auto info = ping(at(server));
        ASSERT_TRUE(info.error);
        EXPECT_TRUE(info.error->starts_with(c.error)) << *info.error;
        // A failed ping keeps the status keys, each null, and adds the error as the last key.
        EXPECT_TRUE(jr::to_text(info).starts_with(
            R"({"description":null,"description_json":null,"version_name":null,"version_protocol":null,)"
            R"("players_online":null,"players_max":null,"favicon_base64":null,"latency_ms":null,"error":)"));
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux the unit is kilobytes, so the bound is 256 MiB: room for ordinary growth, yet far
    // below a filled buffer of 2 GiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kB grown while refusing huge lengths";
}

TEST_F(PingTest, ARefusedConnectionAndSilenceFailWithTheirTexts) {
    // The fake takes a port, and leaving the inner block destroys it. The port is then known but
    // has no listener, which is what makes the connection refused.
    std::uint16_t closed_port;
    {
        FakeMinecraftServer gone;
        closed_port = gone.port();
    }
    const auto refused = ping("mc.test:" + std::to_string(closed_port));
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->starts_with("Server ping failed: IO error: Connection refused")) << *refused.error;

    FakeMinecraftServer silent({.silent = true});
    // Shortened so that the test waits 300 ms for the silent server instead of the fixture's 20 s.
    // It is set after the refused ping, which still runs with the long limit.
    settings_.time_limit = std::chrono::milliseconds(300);
    const auto info = ping(at(silent));
    EXPECT_EQ(info.error, "Server ping failed: Other error: Ping of mc.test:" + std::to_string(silent.port()) + " timed out");
}

TEST_F(PingTest, AnSrvRecordReplacesHostAndWrittenPort) {
    FakeMinecraftServer server;
    // The record with priority 10 names a host without an address and port 1, so choosing it would
    // fail the ping. The written port 25999 is no fake's port either, which leaves the record with
    // priority 5 as the way to succeed.
    dns_.add_srv("_minecraft._tcp.play.test", {.priority = 10, .weight = 0, .port = 1, .target = "wrong.test"});
    dns_.add_srv("_minecraft._tcp.play.test", {.priority = 5, .weight = 0, .port = server.port(), .target = "target.test"});
    dns_.add_a("target.test", "127.0.0.1");
    const auto info = ping("play.test:25999");
    ASSERT_FALSE(info.error) << *info.error;
    ASSERT_EQ(server.handshakes().size(), 1u);
    // The SRV target goes into the handshake in its absolute form.
    EXPECT_EQ(server.handshakes()[0], sp::modern::handshake_packet("target.test.", server.port()));
}

// A missing SRV name is no error of the ping: the written host and port are used as they stand.
TEST_F(PingTest, NoSuchSrvNameFallsBackToTheWrittenAddress) {
    FakeMinecraftServer server;
    dns_.add_a("direct.test", "127.0.0.1");
    const auto info = ping("direct.test:" + std::to_string(server.port()));
    ASSERT_FALSE(info.error) << *info.error;
    EXPECT_GE(dns_.udp_queries(), 2);  // the SRV attempt (NXDOMAIN), then the address
}

// A truncated UDP answer can't be used as it is, so the resolver has to ask again over TCP. The
// count of TCP queries proves that the success came that way.
TEST_F(PingTest, AddressLookupsUseTcpWhenUdpAnswersComeTruncated) {
    FakeMinecraftServer server;
    dns_.add_a("big.test", "127.0.0.1");
    dns_.truncate_udp("big.test");
    const auto info = ping("big.test:" + std::to_string(server.port()));
    ASSERT_FALSE(info.error) << *info.error;
    EXPECT_GE(dns_.tcp_queries(), 1);
}

TEST_F(PingTest, IPv6AddressesAreAskedOnlyWithoutIPv4) {
    FakeMinecraftServer v6({}, true);
    // A machine without IPv6 skips the test, since the fake could not bind its address there.
    if (!v6.listening()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // The three pings reach ::1 by an AAAA record, a bracketed address and the hosts file. None of
    // these names has an IPv4 address that could be used instead.
    dns_.add_aaaa("only6.test", "::1");
    auto info = ping("only6.test:" + std::to_string(v6.port()));
    EXPECT_FALSE(info.error) << *info.error;
    info = ping("[::1]:" + std::to_string(v6.port()));
    EXPECT_FALSE(info.error) << *info.error;
    info = ping("six.test:" + std::to_string(v6.port()));  // from the hosts file
    EXPECT_FALSE(info.error) << *info.error;
}

// The start page's featured server is reached where the endpoint table puts it: pointed at a
// loopback fake, its ping sends no DNS query at all (no SRV lookup of an IP address, no address
// lookup); by a name it is resolved as any server is. Servers the player names keep their SRV
// lookup, an IP address's too.
TEST_F(PingTest, TheFeaturedServerIsReachedThroughTheEndpointTable) {
    FakeMinecraftServer server;
    ASSERT_TRUE(server.listening());
    dns_.add_srv("_minecraft._tcp.featured.test", {.priority = 5, .weight = 0, .port = server.port(), .target = "mc.test"});
    struct Case {
        const char* name;
        std::string table;    // the endpoint table's featured_server
        std::string asked;    // the address the page names
        int queries;          // DNS queries the ping sends
        std::string greeted;  // the host the handshake names
    };
    // The name with an SRV record costs one query, because its target mc.test is then found in the
    // hosts file; its handshake carries the trailing dot of an SRV target. In the last row the
    // table points at port 1, so a ping that wrongly followed the table would fail, and the single
    // query is the SRV attempt for the IP address.
    const std::vector<Case> cases = {
        {"the featured server at a loopback fake", "127.0.0.1:" + std::to_string(server.port()), "play.rivedovuzod.com", 0,
         "127.0.0.1"},
        {"in another letter case", "127.0.0.1:" + std::to_string(server.port()), "Play.RivedOvuzod.com", 0, "127.0.0.1"},
        {"the featured server by a name with an SRV record", "featured.test", "play.rivedovuzod.com", 1, "mc.test."},
        {"a server the player names, by its IP address", "127.0.0.1:1", "127.0.0.1:" + std::to_string(server.port()), 1,
         "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        utils::Endpoints::set("featured_server", c.table);
        // The server and the DNS fake serve the four rows in turn and their counters keep growing,
        // so each row compares differences. UDP and TCP are added up so that a query counts
        // whichever way it was sent.
        const int before = dns_.udp_queries() + dns_.tcp_queries();
        const auto handshakes = server.handshakes().size();
        const auto info = mc::ping_named_server(c.asked, settings_);
        ASSERT_FALSE(info.error) << *info.error;
        EXPECT_EQ(info.players_online, 3u);
        EXPECT_EQ(dns_.udp_queries() + dns_.tcp_queries() - before, c.queries);
        ASSERT_EQ(server.handshakes().size(), handshakes + 1);
        EXPECT_EQ(server.handshakes().back(), sp::modern::handshake_packet(c.greeted, server.port()));
    }
    // The table outlives this test, and without the reset later pings of the featured server would
    // go to the last row's address.
    utils::Endpoints::reset();
    EXPECT_EQ(utils::Endpoints::get("featured_server"), "play.rivedovuzod.com");
}

// The two failures differ: the first name doesn't exist at all, while the second exists but has no
// address records. Both texts come without the "Server ping failed" prefix that errors of the
// connection carry.
TEST_F(PingTest, NamesThatDoNotResolveFailInsideTheAnswer) {
    EXPECT_EQ(ping("nowhere.test").error, "Failed to resolve hostname 'nowhere.test': Domain name not found");
    dns_.add_name("empty.test");
    EXPECT_EQ(ping("empty.test").error, "DNS lookup for 'empty.test' returned no IP addresses");
}

}  // namespace
