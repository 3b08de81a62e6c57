#include "documents/zip_archive.hpp"

#include <fmt/format.h>
#include <zip.h>

#include "documents/read_deadline.hpp"
#include "documents/text_limit.hpp"

namespace corvane::documents {

Result<ZipArchive> ZipArchive::open(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string msg = fmt::format("archivio ZIP non leggibile: {}", zip_error_strerror(&err));
    zip_error_fini(&err);
    return fail(msg);
  }
  return ZipArchive(z);
}

ZipArchive::~ZipArchive() {
  if (zip_) zip_discard(zip_);
}

bool ZipArchive::has(std::string_view name) const {
  return zip_name_locate(zip_, std::string(name).c_str(), 0) >= 0;
}

Result<std::optional<std::string>> ZipArchive::read(std::string_view name) const {
  std::string n(name);
  zip_int64_t index = zip_name_locate(zip_, n.c_str(), 0);
  if (index < 0) return std::optional<std::string>{};
  zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (!f) return fail(fmt::format("voce {} dell'archivio non leggibile: {}", n, zip_strerror(zip_)));
  std::string out;
  zip_stat_t st;
  // The declared size only sizes the first allocation: a damaged header may lie.
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, 64u << 20)));
  char buf[1 << 16];
  for (;;) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      std::string msg = fmt::format("voce {} dell'archivio non leggibile: {}", n, zip_file_strerror(f));
      zip_fclose(f);
      return fail(msg);
    }
    if (got == 0) break;
    if (auto ok = check_read_deadline(); !ok) {
      zip_fclose(f);
      return fail(ok.error());
    }
    // Counted as it is inflated: a few kilobytes may expand to gigabytes.
    if (auto ok = budget_->take(static_cast<std::size_t>(got)); !ok) {
      zip_fclose(f);
      return fail(ok.error());
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  zip_fclose(f);
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<ZipEntry>> ZipArchive::open_entry(std::string_view name) const {
  std::string n(name);
  zip_int64_t index = zip_name_locate(zip_, n.c_str(), 0);
  if (index < 0) return std::optional<ZipEntry>{};
  zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (!f) return fail(fmt::format("voce {} dell'archivio non leggibile: {}", n, zip_strerror(zip_)));
  return std::optional<ZipEntry>(ZipEntry(f, std::move(n), *budget_));
}

ZipEntry::~ZipEntry() {
  if (file_) zip_fclose(file_);
}

Result<std::size_t> ZipEntry::read(char* buffer, std::size_t n) {
  // Each piece is parsed as it comes: between two pieces the read may be over its time.
  if (auto ok = check_read_deadline(); !ok) return fail(ok.error());
  zip_int64_t got = zip_fread(file_, buffer, n);
  if (got < 0) return fail(fmt::format("voce {} dell'archivio non leggibile: {}", name_, zip_file_strerror(file_)));
  if (auto ok = budget_->take(static_cast<std::size_t>(got)); !ok) return fail(ok.error());
  return static_cast<std::size_t>(got);
}

}  // namespace corvane::documents
