#include "support/own_files.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <fmt/format.h>

namespace corvane::own_files {

namespace {

std::string executable_folder() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string self(exe, n > 0 ? std::size_t(n) : 0);
  const auto slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

std::string parent(const std::string& dir) {
  const auto slash = dir.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : dir.substr(0, slash);
}

std::optional<std::string> real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  ::free(real);
  return out;
}

// Only we, root and the owner of the running executable (who could change the program
// itself) may change what we load or run: another owner, or a group or other write bit,
// would let another account put its own code in our process.
bool others_may_write(const struct stat& st) {
  static const uid_t program_owner = [] {
    struct stat exe {};
    return ::stat("/proc/self/exe", &exe) == 0 ? exe.st_uid : uid_t(0);
  }();
  const bool trusted = st.st_uid == 0 || st.st_uid == ::geteuid() || st.st_uid == program_owner;
  return !trusted || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

struct Place {
  std::string folder;  // where the file is looked for
  std::string tree;    // the root of the app's tree it belongs to: its folders up to there are checked
};

// Where our files lie, all found from the running executable: beside it (the build folder,
// or a copy of the app), where the install step puts them (bin/ beside lib/corvane and
// libexec/corvane), and one folder up (the build tree's tests and benchmarks).
std::vector<Place> places() {
  const std::string exe = executable_folder();
  if (exe.empty()) return {};
  const std::string up = parent(exe);
  return {
      {exe, exe},
      {exe + "/" CORVANE_MODULES_FROM_BINDIR, up},
      {exe + "/" CORVANE_HELPERS_FROM_BINDIR, up},
      {up, up},
  };
}

// Why the file at `path` may not be trusted, or nothing: the file itself and each folder
// from its own up to `tree` (to the root of the file system where it lies outside that),
// all as they really are, links followed.
std::optional<std::string> refusal(const std::string& path, const std::string& tree) {
  auto real = real_path(path);
  if (!real) return fmt::format("percorso {} non risolvibile", path);
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fmt::format("{} non è un file regolare", *real);
  if (others_may_write(st)) return fmt::format("il file {} può essere modificato da altri utenti", *real);
  const std::string root = real_path(tree).value_or("/");
  for (std::string dir = parent(*real); !dir.empty(); dir = parent(dir)) {
    if (::stat(dir.c_str(), &st) != 0) return fmt::format("cartella {} non leggibile", dir);
    if (others_may_write(st)) return fmt::format("la cartella {} può essere modificata da altri utenti", dir);
    if (dir == root || dir == "/") break;
  }
  return std::nullopt;
}

}  // namespace

Located locate(std::string_view name, int mode) {
  for (const auto& place : places()) {
    std::string path = fmt::format("{}/{}", place.folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    // The first one found decides: one that is not safe is refused, not passed over.
    if (auto why = refusal(path, place.tree)) return {std::nullopt, std::move(*why)};
    if (::access(path.c_str(), mode) != 0) continue;
    return {real_path(path), {}};
  }
  return {};
}

std::optional<std::string> find(std::string_view name, int mode) { return locate(name, mode).path; }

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
  // Checked before it is opened: opening runs its constructors.
  auto found = locate(file, R_OK);
  if (!found.refused.empty()) return unavailable(fmt::format("rifiutato ({})", found.refused));
  if (!found.path) return unavailable("non trovato");
  const std::string& path = *found.path;
  // Its symbols stay its own: each module carries the one library it wraps.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return unavailable(fmt::format("non caricabile ({})", why ? why : path.c_str()));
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
