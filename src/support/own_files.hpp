#pragma once
// Files of our own that the app needs beside itself: the PDF reader program, and the
// modules that alone link an outside library (libcurl, db-lib, ...), each opened the
// first time its feature is used, so that none of those libraries is loaded at start-up
// and a missing one fails only that feature.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace corvane::own_files {

// `name` found from where the running executable lies, never through a path compiled in:
// beside it, where the install step puts it (lib/corvane for the modules, libexec/corvane
// for the helper, beside bin/), else one folder up (the build tree's tests and
// benchmarks). The first one found decides. It is refused, before anything opens or runs
// it, when another account may change it: its owner neither we, root nor the owner of
// the running executable (who could change the program itself anyway), or a group or
// other write bit, on the file or on a folder from its own up to the root of the app's
// tree (the executable's folder, or the one above it). Otherwise its real path, when
// access(2) allows it for `mode`.
struct Located {
  std::optional<std::string> path;
  std::string refused;  // why it was refused, in Italian; empty when it was not
};
Located locate(std::string_view name, int mode);
// The path alone: nothing when not found or refused.
std::optional<std::string> find(std::string_view name, int mode);

// What the loader asks a module's entry function for. A module answers its table only
// when all three match what it was built with, so a module of another build is refused
// before any of its functions runs.
struct ModuleKey {
  unsigned abi;
  std::size_t table_size;
  const char* version;
};

// The entry function every module exports, by this C name:
//   extern "C" const void* corvane_module(const corvane::own_files::ModuleKey*);
inline constexpr const char* kModuleEntry = "corvane_module";

// For a module's entry function: whether `key` asks for `Table` as this build lays it out.
template <class Table>
bool key_matches(const ModuleKey* key) {
  return key && key->abi == Table::kAbi && key->table_size == sizeof(Table) && key->version &&
         std::strcmp(key->version, CORVANE_VERSION) == 0;
}

namespace detail {
struct Loaded {
  const void* table = nullptr;
  std::string error;
};
Loaded load(const char* file, const char* feature, unsigned abi, std::size_t table_size);
}  // namespace detail

// `Table`'s module: opened once, by whichever thread needs it first (the others wait for
// it), and then kept for the process's life; every call answers what that first one
// found. `Table` names its file (kFile), what the user loses without it (kFeature, in
// Italian) and its layout's number (kAbi). The error reads
// "<kFeature> non disponibile: modulo <kFile> non trovato" (or "rifiutato (<why>)",
// "non caricabile (<why>)", or "non compatibile"), of the kind Unavailable, and it is also
// written once to standard error.
template <class Table>
Result<const Table*> module() {
  static const detail::Loaded loaded = detail::load(Table::kFile, Table::kFeature, Table::kAbi, sizeof(Table));
  if (!loaded.table) return fail(Error(loaded.error, Error::Kind::Unavailable));
  return static_cast<const Table*>(loaded.table);
}

}  // namespace corvane::own_files
