#include "nodara/discovery.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <fmt/format.h>

#include "support/unicode.hpp"

namespace corvane::nodara {

namespace {

struct Resolved {
  std::string host;  // address text, scoped when link-local
  bool ipv4 = false;
  bool loopback = false;
};

struct Instance {
  std::string name, type, domain;  // the daemon's identity of the instance
  backend_shared::DiscoveredService service;
  std::vector<Resolved> addresses;
};

struct Browse {
  AvahiClient* client = nullptr;
  std::string service_type;
  std::vector<Instance> found;
  bool stopped = false;
};

std::string address_text(const AvahiAddress& a, AvahiIfIndex interface, bool& ipv4, bool& loopback) {
  char buf[AVAHI_ADDRESS_STR_MAX] = {0};
  avahi_address_snprint(buf, sizeof buf, &a);
  std::string text = buf;
  char name[IF_NAMESIZE] = {0};
  bool named = interface >= 0 && if_indextoname(static_cast<unsigned>(interface), name);
  bool on_loopback = named && std::strcmp(name, "lo") == 0;
  ipv4 = a.proto == AVAHI_PROTO_INET;
  if (ipv4) {
    loopback = on_loopback || (ntohl(a.data.ipv4.address) >> 24) == 127;
  } else {
    loopback = on_loopback || text == "::1";
    // Link-local addresses only mean something together with their interface.
    const uint8_t* b = a.data.ipv6.address;
    bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    if (link_local && named) {
      text += "%";
      text += name;
    }
  }
  return text;
}

std::vector<TxtEntry> txt_entries(AvahiStringList* txt) {
  std::vector<TxtEntry> out;
  for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(l, &key, &value, &size) < 0) continue;
    TxtEntry e{key ? key : "", std::nullopt};
    if (value) e.value = std::string(value, size);
    avahi_free(key);
    avahi_free(value);
    out.push_back(std::move(e));
  }
  return out;
}

void on_resolved(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                 const char* name, const char* type, const char* domain, const char* host_name,
                 const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                 void* user) {
  auto* b = static_cast<Browse*>(user);
  if (event == AVAHI_RESOLVER_FOUND && name && type && domain) {
    auto it = std::find_if(b->found.begin(), b->found.end(), [&](const Instance& i) {
      return i.name == name && i.type == type && i.domain == domain;
    });
    if (it == b->found.end()) {
      Instance inst{name, type, domain, {}, {}};
      inst.service.name = fmt::format("{}.{}.{}.", name, type, domain);
      inst.service.host = host_name ? host_name : "";
      inst.service.port = port;
      inst.service.service_type = b->service_type;
      // The client library hands the TXT strings over in their order on the wire.
      inst.service.properties = txt_properties(txt_entries(txt));
      b->found.push_back(std::move(inst));
      it = b->found.end() - 1;
    }
    if (address) {
      Resolved res;
      res.host = address_text(*address, interface, res.ipv4, res.loopback);
      it->addresses.push_back(std::move(res));
    }
  }
  avahi_service_resolver_free(r);
}

void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
               const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* user) {
  auto* b = static_cast<Browse*>(user);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // One resolver per interface and protocol, asking for an address of that protocol;
      // their results are merged per instance.
      avahi_service_resolver_new(b->client, interface, protocol, name, type, domain, protocol,
                                 static_cast<AvahiLookupFlags>(0), on_resolved, b);
      break;
    case AVAHI_BROWSER_FAILURE:
      b->stopped = true;
      break;
    default:
      break;
  }
}

void on_client(AvahiClient*, AvahiClientState state, void* user) {
  if (state == AVAHI_CLIENT_FAILURE && user) static_cast<Browse*>(user)->stopped = true;
}

// "_ollama._tcp.local." -> ("_ollama._tcp", "local").
std::pair<std::string, std::string> split_type(std::string t) {
  if (!t.empty() && t.back() == '.') t.pop_back();
  std::size_t dot = t.find('.');
  if (dot != std::string::npos) dot = t.find('.', dot + 1);
  if (dot == std::string::npos) return {t, ""};
  return {t.substr(0, dot), t.substr(dot + 1)};
}

}  // namespace

std::map<std::string, std::string> txt_properties(const std::vector<TxtEntry>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) {
    if (!e.value || e.value->empty() || !unicode::is_valid_utf8(*e.value)) continue;
    out[e.key] = *e.value;
  }
  return out;
}

std::string service_base_url(const backend_shared::DiscoveredService& s) {
  std::string host = s.host;
  if (host.find(':') != std::string::npos) {
    std::string zoned;
    for (char c : host) {
      if (c == '%') {
        zoned += "%25";
      } else {
        zoned += c;
      }
    }
    host = "[" + zoned + "]";
  }
  return fmt::format("http://{}:{}", host, s.port);
}

Result<std::vector<backend_shared::DiscoveredService>> discover_services(const std::string& service_type,
                                                               std::chrono::milliseconds timeout) {
  std::unique_ptr<AvahiSimplePoll, decltype(&avahi_simple_poll_free)> poll(avahi_simple_poll_new(),
                                                                          avahi_simple_poll_free);
  if (!poll) return fail(Error("out of memory").context("Failed to create mDNS daemon"));
  auto browse = std::make_unique<Browse>();
  browse->service_type = service_type;
  int error = 0;
  std::unique_ptr<AvahiClient, decltype(&avahi_client_free)> client(
      avahi_client_new(avahi_simple_poll_get(poll.get()), static_cast<AvahiClientFlags>(0), on_client,
                       browse.get(), &error),
      avahi_client_free);
  if (!client) return fail(Error(avahi_strerror(error)).context("Failed to create mDNS daemon"));
  browse->client = client.get();

  auto [type, domain] = split_type(service_type);
  AvahiServiceBrowser* sb =
      avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                domain.empty() ? nullptr : domain.c_str(), static_cast<AvahiLookupFlags>(0),
                                on_browse, browse.get());
  if (!sb) {
    return fail(Error(avahi_strerror(avahi_client_errno(client.get()))).context("Failed to start mDNS browse"));
  }

  // The browse lasts its whole time-out: later answers are still collected.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!browse->stopped) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto slice = std::min<std::chrono::milliseconds>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(100));
    if (slice.count() <= 0) break;
    if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(slice.count())) != 0) break;
  }
  avahi_service_browser_free(sb);
  client.reset();  // frees the pending resolvers too

  std::vector<backend_shared::DiscoveredService> out;
  out.reserve(browse->found.size());
  for (auto& inst : browse->found) {
    // One address per instance: IPv4 first, and one other machines can reach before loopback.
    auto rank = [](const Resolved& r) { return (r.ipv4 ? 0 : 2) + (r.loopback ? 1 : 0); };
    auto best = std::min_element(inst.addresses.begin(), inst.addresses.end(),
                                 [&](const Resolved& a, const Resolved& b) { return rank(a) < rank(b); });
    if (best != inst.addresses.end()) inst.service.host = best->host;
    out.push_back(std::move(inst.service));
  }
  return out;
}

Result<std::vector<backend_shared::DiscoveredService>> discover_nodara_services(std::chrono::milliseconds timeout) {
  return discover_services(kNodaraServiceType, timeout);
}

Result<std::vector<backend_shared::DiscoveredService>> discover_ollama_services(std::chrono::milliseconds timeout) {
  return discover_services(kOllamaServiceType, timeout);
}

}  // namespace corvane::nodara
