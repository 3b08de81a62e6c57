// corvane-mdns.so: one browse through the Avahi client library (avahi_module.hpp).
#include "nodara/avahi_module.hpp"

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

#include "support/own_files.hpp"

namespace corvane::nodara::mdns {

namespace {

// State that the callbacks share through their user pointer: the client that resolvers are started
// on, the instances gathered so far, and a flag that ends the poll loop on a browser or client
// failure.
struct Browse {
  AvahiClient* client = nullptr;
  std::vector<Instance> found;
  bool stopped = false;
};

// Prints the address with the library's printer, then marks it as loopback either by the interface
// name "lo" or by the address itself (127.x.x.x or ::1).
Address address_of(const AvahiAddress& a, AvahiIfIndex interface) {
  char buf[AVAHI_ADDRESS_STR_MAX] = {0};
  avahi_address_snprint(buf, sizeof buf, &a);
  Address out;
  out.host = buf;
  char name[IF_NAMESIZE] = {0};
  // A negative or unknown index leaves the name empty. Then no zone is added, and loopback is
  // judged by the address alone.
  bool named = interface >= 0 && if_indextoname(static_cast<unsigned>(interface), name);
  bool on_loopback = named && std::strcmp(name, "lo") == 0;
  out.ipv4 = a.proto == AVAHI_PROTO_INET;
  if (out.ipv4) {
    out.loopback = on_loopback || (ntohl(a.data.ipv4.address) >> 24) == 127;
  } else {
    out.loopback = on_loopback || out.host == "::1";
    // Link-local addresses only mean something together with their interface.
    const uint8_t* b = a.data.ipv6.address;
    // This tests fe80::/10: a first byte of 0xfe and the top two bits of the second byte equal to
    // 10, so fe80 through febf match.
    bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    if (link_local && named) {
      // For example, fe80::1 seen on eth0 becomes "fe80::1%eth0"; service_base_url later escapes
      // the percent sign.
      out.host += "%";
      out.host += name;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> txt_of(AvahiStringList* txt) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    // Entries the library cannot split are skipped; those that split are kept even when their
    // value is null.
    if (avahi_string_list_get_pair(l, &key, &value, &size) < 0) continue;
    std::pair<std::string, std::optional<std::string>> e{key ? key : "", std::nullopt};
    // The value is copied by its reported size, so it does not stop at a zero byte.
    if (value) e.second = std::string(value, size);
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
  // Failed resolutions, and those missing any part of the name, add nothing, but the resolver is
  // still freed below.
  if (event == AVAHI_RESOLVER_FOUND && name && type && domain) {
    // Instances are merged by name, type and domain, so one service seen on two interfaces, or
    // over both protocols, gathers all its addresses in one entry. Host name, port and TXT come
    // from its first resolution.
    auto it = std::find_if(b->found.begin(), b->found.end(), [&](const Instance& i) {
      return i.name == name && i.type == type && i.domain == domain;
    });
    if (it == b->found.end()) {
      Instance inst;
      inst.name = name;
      inst.type = type;
      inst.domain = domain;
      inst.host_name = host_name ? host_name : "";
      inst.port = port;
      // The client library hands the TXT strings over in their order on the wire.
      inst.txt = txt_of(txt);
      b->found.push_back(std::move(inst));
      it = b->found.end() - 1;
    }
    if (address) it->addresses.push_back(address_of(*address, interface));
  }
  // Each resolver delivers one event and is freed in this callback, whether it found the service
  // or failed.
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
    // A browser failure stops the poll loop; instances already resolved are still returned.
    case AVAHI_BROWSER_FAILURE:
      b->stopped = true;
      break;
    // Removals and the end-of-cache events are ignored: a removed instance stays in the list, and
    // the browse keeps running until its time-out.
    default:
      break;
  }
}

void on_client(AvahiClient*, AvahiClientState state, void* user) {
  // A client failure also ends the loop, just as a browser failure does.
  if (state == AVAHI_CLIENT_FAILURE && user) static_cast<Browse*>(user)->stopped = true;
}

Browsed browse(const std::string& type, const std::string& domain, std::chrono::milliseconds timeout) {
  Browsed out;
  std::unique_ptr<AvahiSimplePoll, decltype(&avahi_simple_poll_free)> poll(avahi_simple_poll_new(),
                                                                          avahi_simple_poll_free);
  // Each early return leaves `found` empty and sets `failure`, which discover_services turns into
  // an error.
  if (!poll) {
    out.failure = {"Failed to create mDNS daemon", "out of memory"};
    return out;
  }
  auto b = std::make_unique<Browse>();
  int error = 0;
  std::unique_ptr<AvahiClient, decltype(&avahi_client_free)> client(
      avahi_client_new(avahi_simple_poll_get(poll.get()), static_cast<AvahiClientFlags>(0), on_client, b.get(),
                       &error),
      avahi_client_free);
  if (!client) {
    out.failure = {"Failed to create mDNS daemon", avahi_strerror(error)};
    return out;
  }
  // This is set after the client is built; on_browse starts resolvers with it, and it is only
  // called from within the poll loop below.
  b->client = client.get();

  // An empty domain is passed as null, which leaves the choice of browse domain to the library.
  AvahiServiceBrowser* sb =
      avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                domain.empty() ? nullptr : domain.c_str(), static_cast<AvahiLookupFlags>(0),
                                on_browse, b.get());
  if (!sb) {
    out.failure = {"Failed to start mDNS browse", avahi_strerror(avahi_client_errno(client.get()))};
    return out;
  }

  // The browse lasts its whole time-out: later answers are still collected.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!b->stopped) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // The loop waits at most 100 ms at a time, so a stop flag set in a callback is seen quickly.
    // For example, 250 ms left gives slices of 100, 100 and 50 ms.
    auto slice = std::min<std::chrono::milliseconds>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(100));
    if (slice.count() <= 0) break;
    // A non-zero result ends the browse early, with whatever has been found so far.
    if (avahi_simple_poll_iterate(poll.get(), static_cast<int>(slice.count())) != 0) break;
  }
  avahi_service_browser_free(sb);
  // This happens before `found` is moved out, so no resolver callback can add to the Browse
  // afterwards.
  client.reset();  // frees the pending resolvers too
  out.found = std::move(b->found);
  return out;
}

}  // namespace

}  // namespace corvane::nodara::mdns

// The loader calls it once, under its own once-only guard.
extern "C" __attribute__((visibility("default"))) const void* corvane_module(const corvane::own_files::ModuleKey* key) {
  namespace mdns = corvane::nodara::mdns;
  // A key that does not match AvahiModule gets null instead of the table.
  if (!corvane::own_files::key_matches<mdns::AvahiModule>(key)) return nullptr;
  // The table is a function-local static, so the pointer returned stays valid while the library
  // stays loaded.
  static const mdns::AvahiModule table{mdns::browse};
  return &table;
}
