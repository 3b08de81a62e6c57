#pragma once
// Connecting to a model server after its probe, and the scan of port 11434 on the loopback
// and on the local /24 network.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/fifo_lock.hpp"

namespace corvane::model_servers {

// Appends `s` unless the list holds an equal text.
void append_unique(std::vector<std::string>& list, const std::string& s);

// The probe of /api/tags (model_server.hpp) within kProbeTimeout, 1.5 s.
bool check_server(const std::string& base);

// Probes `url` (no lock held), then stores it in server_url.
Result<void> connect_to_server(FifoLocked<std::string>& server_url, const std::string& url);

// The machine's own address on the local network, as text (IPv4 dotted or IPv6).
using LocalAddressLookup = std::function<std::optional<std::string>()>;
// The IPv4 address of the interface of the default route; without a usable one, the first
// interface that is up, has carrier and an IPv4 address; else such an interface's IPv6.
std::optional<std::string> local_ip_address();
// The interfaces of the IPv4 default routes in a /proc/net/route text, lowest metric first.
std::vector<std::string> default_route_interfaces(std::string_view proc_net_route);

// The task body of one subnet probe: the address when it answers.
std::optional<std::string> probe_host(std::string address);
// The 254 subnet addresses for a local address, or nothing when it is not IPv4.
std::optional<std::vector<std::string>> subnet_addresses(const std::string& local_address);

// Loopback probes one after the other, then the 254 hosts of the /24 in parallel,
// answered in host order; equal texts appear once.
std::vector<std::string> scan_network(const LocalAddressLookup& lookup = local_ip_address);

}  // namespace corvane::model_servers
