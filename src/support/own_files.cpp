#include "support/own_files.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

namespace corvane::own_files {

namespace {

std::optional<std::string> in_folder(std::string_view dir, std::string_view name, int mode) {
  if (dir.empty()) return std::nullopt;
  std::string path = fmt::format("{}/{}", dir, name);
  if (::access(path.c_str(), mode) != 0) return std::nullopt;
  return path;
}

std::string executable_folder() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string self(exe, n > 0 ? std::size_t(n) : 0);
  const auto slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

}  // namespace

std::optional<std::string> find(std::string_view name, int mode) {
  if (auto beside = in_folder(executable_folder(), name, mode)) return beside;
  return in_folder(CORVANE_PROGRAM_DIR, name, mode);
}

namespace detail {

Loaded load(const char* file, const char* feature, unsigned abi, std::size_t table_size) {
  Loaded out;
  auto unavailable = [&](std::string why) {
    out.error = fmt::format("{} non disponibile: modulo {} {}", feature, file, why);
    // Some features fail quietly (a probe only answers false): say it once where a
    // developer or the user looking at the terminal sees it.
    std::fprintf(stderr, "corvane: %s\n", out.error.c_str());
    return out;
  };
  auto path = find(file, R_OK);
  if (!path) return unavailable("non trovato");
  // Its symbols stay its own: each module carries the one library it wraps.
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return unavailable(fmt::format("non caricabile ({})", why ? why : path->c_str()));
  }
  using Entry = const void* (*)(const ModuleKey*);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kModuleEntry));
  const ModuleKey key{abi, table_size, CORVANE_VERSION};
  out.table = entry ? entry(&key) : nullptr;
  if (!out.table) {
    ::dlclose(handle);
    return unavailable("non compatibile");
  }
  return out;  // the handle stays open for the process's life
}

}  // namespace detail

}  // namespace corvane::own_files
