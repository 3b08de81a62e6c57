#pragma once
// Read-only access to the entries of a ZIP archive (XLSX, ODS, DOCX).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "documents/text_limit.hpp"
#include "support/error.hpp"

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

namespace corvane::documents {

// One entry read as it inflates.
class ZipEntry {
 public:
  ZipEntry(ZipEntry&& o) noexcept : file_(o.file_), name_(std::move(o.name_)), budget_(o.budget_) { o.file_ = nullptr; }
  ZipEntry& operator=(ZipEntry&&) = delete;
  ~ZipEntry();
  // Up to `n` bytes, 0 at the end. What it inflates is taken from the archive's budget:
  // a few kilobytes may inflate to gigabytes, and many entries may share one stream.
  // Past the read's time limit, that error.
  Result<std::size_t> read(char* buffer, std::size_t n);

 private:
  friend class ZipArchive;
  ZipEntry(zip_file_t* f, std::string name, TextBudget& budget) : file_(f), name_(std::move(name)), budget_(&budget) {}
  zip_file_t* file_;
  std::string name_;
  TextBudget* budget_;
};

class ZipArchive {
 public:
  // The error names the cause in the archive library's words.
  static Result<ZipArchive> open(const std::string& path);
  ZipArchive(ZipArchive&& o) noexcept : zip_(o.zip_), budget_(std::move(o.budget_)) { o.zip_ = nullptr; }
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
  explicit ZipArchive(zip_t* z) : zip_(z), budget_(std::make_unique<TextBudget>()) {}
  zip_t* zip_;
  std::unique_ptr<TextBudget> budget_;
};

}  // namespace corvane::documents
