#pragma once
// Read-only access to the entries of a ZIP archive (XLSX, ODS, DOCX).
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

typedef struct zip zip_t;

namespace corvane::documents {

class ZipArchive {
 public:
  // The error names the cause in the archive library's words.
  static Result<ZipArchive> open(const std::string& path);
  ZipArchive(ZipArchive&& o) noexcept : zip_(o.zip_) { o.zip_ = nullptr; }
  ZipArchive& operator=(ZipArchive&&) = delete;
  ~ZipArchive();

  bool has(std::string_view name) const;
  // The whole entry; nullopt when there is no entry of that exact name. An entry that
  // inflates beyond the document text bound fails with the bound's error.
  Result<std::optional<std::string>> read(std::string_view name) const;

 private:
  explicit ZipArchive(zip_t* z) : zip_(z) {}
  zip_t* zip_;
};

}  // namespace corvane::documents
