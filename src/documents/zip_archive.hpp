#pragma once
// Read-only access to the entries of a ZIP archive (XLSX, ODS, DOCX), through libzip in
// corvane-office.so (zip_module.hpp).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "documents/text_limit.hpp"
#include "documents/zip_module.hpp"
#include "support/error.hpp"

namespace corvane::documents {

// One entry read as it inflates.
class ZipEntry {
 public:
  ZipEntry(ZipEntry&& o) noexcept : lib_(o.lib_), file_(o.file_), name_(std::move(o.name_)), budget_(o.budget_) {
    o.file_ = nullptr;
  }
  ZipEntry& operator=(ZipEntry&&) = delete;
  ~ZipEntry();
  // Up to `n` bytes, 0 at the end. What it inflates is taken from the archive's budget:
  // a few kilobytes may inflate to gigabytes, and many entries may share one stream.
  // Past the read's time limit, that error.
  Result<std::size_t> read(char* buffer, std::size_t n);

 private:
  friend class ZipArchive;
  ZipEntry(const zip::ZipModule& lib, zip::File* f, std::string name, TextBudget& budget)
      : lib_(&lib), file_(f), name_(std::move(name)), budget_(&budget) {}
  const zip::ZipModule* lib_;
  zip::File* file_;
  std::string name_;
  TextBudget* budget_;
};

class ZipArchive {
 public:
  // The error names the cause in the archive library's words (or says that its module
  // is missing).
  static Result<ZipArchive> open(const std::string& path);
  ZipArchive(ZipArchive&& o) noexcept : lib_(o.lib_), zip_(o.zip_), budget_(std::move(o.budget_)) { o.zip_ = nullptr; }
  ZipArchive& operator=(ZipArchive&&) = delete;
  ~ZipArchive();

  bool has(std::string_view name) const;
  // The whole entry; nullopt when there is no entry of that exact name. An entry that
  // inflates beyond what is left of the budget, or past the read's time limit, fails with
  // that bound's error.
  Result<std::optional<std::string>> read(std::string_view name) const;
  // The entry to read piece by piece; nullopt when there is none of that exact name.
  Result<std::optional<ZipEntry>> open_entry(std::string_view name) const;
  // The one budget of the document: every byte any of its entries inflates is taken
  // from it, and its reader takes what it holds from it too.
  TextBudget& budget() const { return *budget_; }

 private:
  ZipArchive(const zip::ZipModule& lib, zip::Archive* z) : lib_(&lib), zip_(z), budget_(std::make_unique<TextBudget>()) {}
  const zip::ZipModule* lib_;
  zip::Archive* zip_;
  std::unique_ptr<TextBudget> budget_;
};

}  // namespace corvane::documents
