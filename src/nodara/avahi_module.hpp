#pragma once
// corvane-mdns.so (avahi_module.cpp), the one code that links the Avahi client library:
// one DNS-SD browse with its resolutions, in types of our own (discovery.hpp makes the
// services of them). It is opened with the first browse, so the library is not loaded at
// start-up.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::nodara::mdns {

struct Address {
  std::string host;  // address text, scoped when link-local
  bool ipv4 = false;
  bool loopback = false;
};

// One instance as the daemon names it, merged over the interfaces and protocols it was
// reported on, with every address resolved for it.
struct Instance {
  std::string name, type, domain;
  std::string host_name;
  std::uint16_t port = 0;
  // The TXT strings in their order on the wire: key, and value when it has one.
  std::vector<std::pair<std::string, std::optional<std::string>>> txt;
  std::vector<Address> addresses;
};

struct Browsed {
  std::vector<Instance> found;  // in order of first resolution
  // When the browse could not run: what failed, and the library's reason.
  std::optional<std::pair<std::string, std::string>> failure;
};

struct AvahiModule {
  static constexpr const char* kFile = "corvane-mdns.so";
  static constexpr const char* kFeature = "Ricerca mDNS";
  static constexpr unsigned kAbi = 1;

  // Browses `type` ("_ollama._tcp") in `domain` ("" for the default) for the whole
  // time-out, resolving each instance on the interface and protocol it was seen on.
  Browsed (*browse)(const std::string& type, const std::string& domain, std::chrono::milliseconds timeout);
};

}  // namespace corvane::nodara::mdns
