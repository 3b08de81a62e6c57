#include <gtest/gtest.h>

#include "model_servers/server_probe.hpp"

namespace corvane::model_servers {
namespace {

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
}  // namespace corvane::model_servers
