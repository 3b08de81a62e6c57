#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "chat/chat.hpp"
#include "chat/server_probe.hpp"
#include "chat/timestamp.hpp"

namespace corvane::chat {
namespace {

// The stamp follows the machine's zone as TZ names it, summer time included.
TEST(Timestamp, LocalTimeOfTheZoneInTz) {
  const char* saved = std::getenv("TZ");
  const std::string restore = saved ? saved : "";
  struct Case {
    const char* zone;
    std::int64_t utc;
    const char* stamp;
  } cases[] = {
      {"Europe/Rome", 1721019900, "07:05"},  // 2024-07-15 05:05 UTC, summer time (+2)
      {"Europe/Rome", 1705295100, "06:05"},  // 2024-01-15 05:05 UTC, winter (+1)
      {"Europe/Rome", 1719790200, "01:30"},  // 2024-06-30 23:30 UTC: the next day at home
      {"America/New_York", 1721019900, "01:05"},  // summer (-4)
      {"America/New_York", 1705295100, "00:05"},  // winter (-5)
      {"UTC", 1721019900, "05:05"},
      {"Asia/Kolkata", 1721019900, "10:35"},  // a half-hour offset
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    EXPECT_EQ(timestamp_at(c.utc), c.stamp) << c.zone << " " << c.utc;
  }
  if (saved) ::setenv("TZ", restore.c_str(), 1);
  else ::unsetenv("TZ");
  tzset();
}

TEST(ChatSearchStep, SelectsLastVisibleUserMessageAndInsertsBeforeIt) {
  std::vector<model_server::Message> m = {
      {"user", "preambolo", true, {}},   {"assistant", "ok", false, {}}, {"user", "domanda", false, {}},
      {"assistant", "tool", false, {}},  {"user", "risultato", true, {}}, {"User", "no", false, {}},
      {" user", "no", false, {}},
  };
  auto at = select_search_message(m);
  ASSERT_EQ(at, 2u);
  insert_search_context(m, *at, "FONTI");
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[2].role, "system");
  EXPECT_EQ(m[2].content, "FONTI");
  EXPECT_TRUE(m[2].hidden);
  ASSERT_TRUE(m[2].timestamp.has_value());
  EXPECT_EQ(m[3].content, "domanda");
  EXPECT_EQ(m[5].content, "risultato");

  std::vector<model_server::Message> only_hidden = {{"user", "p", true, {}}, {"assistant", "a", false, {}}};
  EXPECT_FALSE(select_search_message(only_hidden).has_value());
  EXPECT_FALSE(select_search_message({}).has_value());
}

TEST(ChatRequest, BodyIsTheCompactJsonOfTheRequest) {
  std::vector<model_server::Message> m = {{"user", "a\"b\\c\n\x01\x7f é \xF0\x9F\x94\x97", false, {}},
                            {"system", "", true, "10:00"},
                            {"assistant", "bad \xFF utf-8", false, {}}};
  json::Json expected = json::Json::object();
  expected["model"] = "llama3:8b";
  expected["messages"] = json::Json::array();
  for (const auto& x : m) expected["messages"].push_back(to_json(x));
  expected["stream"] = false;
  EXPECT_EQ(chat_request_body("llama3:8b", m), json::dump(expected));
  EXPECT_EQ(chat_request_body("", {}), R"({"model":"","messages":[],"stream":false})");
}

TEST(ChatResponse, ReadsOnlyTheMessage) {
  auto r = read_chat_response(R"({"model":"m","message":{"role":"assistant","content":"x","hidden":true,
                                  "timestamp":"99:99","thinking":"t"},"done":true})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->hidden);
  EXPECT_NE(r->timestamp, "99:99");
  EXPECT_TRUE(read_chat_response(R"([{"role":"a","content":"b"}])").has_value());
  EXPECT_FALSE(read_chat_response(R"([{"role":"a","content":"b"},1])").has_value());
  EXPECT_FALSE(read_chat_response(R"({"message":{"role":"a","content":"b"}} {})").has_value());
  EXPECT_EQ(read_chat_response(R"({"done":true})").error(), "missing field `message`");
}

TEST(NetworkScan, SubnetAddresses) {
  auto hosts = subnet_addresses("10.0.5.7");
  ASSERT_TRUE(hosts.has_value());
  ASSERT_EQ(hosts->size(), 254u);
  EXPECT_EQ(hosts->front(), "http://10.0.5.1:11434");
  EXPECT_EQ((*hosts)[6], "http://10.0.5.7:11434");
  EXPECT_EQ(hosts->back(), "http://10.0.5.254:11434");
  EXPECT_FALSE(subnet_addresses("fe80::1").has_value());
  EXPECT_FALSE(subnet_addresses("").has_value());
}

TEST(NetworkScan, DefaultRouteInterfaces) {
  // Only 0.0.0.0/0 routes that are up count, lowest metric first; a link route, a host
  // route and a default route that is not up are left out.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "tun0\t00000000\t00000000\t0000\t0\t0\t10\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0200000A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n";
  EXPECT_EQ(default_route_interfaces(table), (std::vector<std::string>{"eth0", "wlan0"}));
  EXPECT_EQ(default_route_interfaces("Iface\tDestination\n"), std::vector<std::string>{});
  EXPECT_EQ(default_route_interfaces(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::chat
