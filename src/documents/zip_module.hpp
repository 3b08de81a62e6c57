#pragma once
// corvane-office.so (zip_module.cpp), the one code that links libzip: the archive calls
// of zip_archive.hpp, in types of our own. It is opened with the first XLSX, ODS or DOCX
// read, so libzip and the crypto library it brings are not loaded at start-up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::documents::zip {

struct Archive;  // the library's own, opaque here
struct File;

struct ZipModule {
  static constexpr const char* kFile = "corvane-office.so";
  static constexpr const char* kFeature = "Lettura dei file XLSX, ODS e DOCX";
  static constexpr unsigned kAbi = 1;

  // Read-only; nullptr with the library's reason in `error`.
  Archive* (*open)(const char* path, std::string* error);
  void (*discard)(Archive* archive);
  // The entry of exactly that name, or -1.
  std::int64_t (*locate)(Archive* archive, const char* name);
  // The size its header declares, when it declares one.
  std::optional<std::uint64_t> (*declared_size)(Archive* archive, std::uint64_t index);
  File* (*open_entry)(Archive* archive, std::uint64_t index, std::string* error);
  // Up to `n` inflated bytes, 0 at the end, -1 with the library's reason in `error`.
  std::int64_t (*read)(File* file, char* buffer, std::size_t n, std::string* error);
  void (*close)(File* file);
};

}  // namespace corvane::documents::zip
