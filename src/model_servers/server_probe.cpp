/*
 * Finds and selects Ollama-style model servers by probing /api/tags within 1.5 s.
 * connect_to_server probes before it takes the server_url lock, so the lock is not held across the
 * network wait. scan_network first probes the two loopback URLs in turn. It then takes the
 * machine's address from the default route in /proc/net/route, or failing that from any running
 * interface. Finally it probes the 254 hosts of that /24 on port 11434 in one parallel batch,
 * keeping the answers in host order and each URL once.
 */
#include "model_servers/server_probe.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "model_api/backend_config.hpp"
#include "model_servers/model_server.hpp"

namespace corvane::model_servers {

void append_unique(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

bool check_server(const std::string& base) { return probe_tags(base, kProbeTimeout); }

Result<void> connect_to_server(FifoLocked<std::string>& server_url, const std::string& url) {
  // The probe runs before the lock is taken, so other users of server_url wait only for the store,
  // not for the network. When the probe fails, the stored URL is left as it was.
  if (!check_server(url)) return fail("Impossibile connettersi al server Ollama");
  auto g = server_url.lock();
  *g = url;
  return {};
}

std::vector<std::string> default_route_interfaces(std::string_view text) {
  struct Route {
    std::string iface;
    unsigned long metric;
  };
  std::vector<Route> routes;
  std::istringstream in{std::string(text)};
  std::string line;
  // An empty text has no lines to read here or below, so it yields an empty list.
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    std::istringstream cols(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    // Lines with fewer than eight columns are skipped; the MTU, Window and IRTT columns are never
    // read.
    if (!(cols >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    // A default route has both destination and mask zero, written as eight hex digits.
    if (dest != "00000000" || mask != "00000000") continue;
    // Flags are hexadecimal: "0003" has RTF_UP and is kept, while "0002" lacks it and is dropped.
    if (!(std::strtoul(flags.c_str(), nullptr, 16) & RTF_UP)) continue;
    routes.push_back({iface, std::strtoul(metric.c_str(), nullptr, 10)});
  }
  // stable_sort keeps the file order among equal metrics. For example, wlan0 at 600 and eth0 at
  // 100 give eth0 first.
  std::stable_sort(routes.begin(), routes.end(), [](const Route& a, const Route& b) { return a.metric < b.metric; });
  std::vector<std::string> out;
  // An interface with several default routes appears once, at the place of its lowest metric.
  for (const auto& r : routes) append_unique(out, r.iface);
  return out;
}

std::optional<std::string> local_ip_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
  // An interface without carrier (an unplugged cable, a bridge with nothing attached)
  // leads nowhere, whatever its place in the list.
  auto usable = [](const ifaddrs* a) {
    return a->ifa_addr && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK);
  };
  auto ipv4_of = [&](const char* only) -> std::optional<std::string> {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!usable(a) || a->ifa_addr->sa_family != AF_INET) continue;
      // A null `only` accepts any interface name; this is the fallback pass.
      if (only && std::strcmp(a->ifa_name, only) != 0) continue;
      char buf[INET_ADDRSTRLEN] = {0};
      auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return std::string(buf);
    }
    return std::nullopt;
  };

  // If the file cannot be read, the text stays empty, no default route is found, and the search
  // falls back to any usable interface.
  std::ifstream file("/proc/net/route");
  std::ostringstream routes;
  routes << file.rdbuf();
  for (const auto& iface : default_route_interfaces(routes.str())) {
    if (auto a = ipv4_of(iface.c_str())) return a;
  }
  if (auto a = ipv4_of(nullptr)) return a;
  // IPv6 is the last resort, and scan_network gets no subnet from it, because subnet_addresses
  // accepts only IPv4.
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!usable(a) || a->ifa_addr->sa_family != AF_INET6) continue;
    char buf[INET6_ADDRSTRLEN] = {0};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return std::string(buf);
  }
  return std::nullopt;
}

std::optional<std::string> probe_host(std::string address) {
  if (check_server(address)) return address;
  return std::nullopt;
}

std::optional<std::vector<std::string>> subnet_addresses(const std::string& local_address) {
  in_addr a{};
  if (inet_pton(AF_INET, local_address.c_str(), &a) != 1) return std::nullopt;
  auto ip = ntohl(a.s_addr);
  std::string prefix = fmt::format("{}.{}.{}", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF);
  std::vector<std::string> out;
  out.reserve(254);
  // Hosts .1 to .254 skip the .0 and .255 addresses of the /24; the machine's own address is
  // included.
  for (int n = 1; n <= 254; ++n) out.push_back(fmt::format("http://{}.{}:11434", prefix, n));
  return out;
}

std::vector<std::string> scan_network(const LocalAddressLookup& lookup) {
  std::vector<std::string> found;
  // Both loopback forms are probed one after the other; append_unique drops the second only when
  // the two texts are exactly equal.
  for (const char* loopback : {model_api::kDefaultServerUrl, "http://127.0.0.1:11434"}) {
    if (auto a = probe_host(loopback)) append_unique(found, *a);
  }

  // An empty lookup behaves like a failed one: only the loopback results are returned.
  auto local = lookup ? lookup() : std::nullopt;
  if (!local) return found;
  auto hosts = subnet_addresses(*local);
  if (!hosts) return found;

  // All probes at once; the answers come back in host order.
  const std::vector<bool> answered = probe_tags_all(*hosts, kProbeTimeout);
  // answered has one entry per host, so index k maps back to the URL that was probed.
  for (std::size_t k = 0; k < answered.size(); ++k) {
    if (answered[k]) append_unique(found, (*hosts)[k]);
  }
  return found;
}

}  // namespace corvane::model_servers
