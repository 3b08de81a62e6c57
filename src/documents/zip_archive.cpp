/*
 * Opens a ZIP archive through the shared archive module and reads its entries either whole or
 * piece by piece. Every inflated piece is checked against the read deadline and taken from the
 * archive's one budget, so whole reads and ZipEntry reads share a single bound. ZipArchive
 * discards its archive handle when destroyed, and ZipEntry closes its file handle. An entry keeps
 * pointers to the archive's module and budget, so it must not outlive its archive.
 */
#include "documents/zip_archive.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "documents/read_deadline.hpp"
#include "documents/text_limit.hpp"
#include "support/os_error.hpp"
#include "support/own_files.hpp"

namespace corvane::documents {

Result<ZipArchive> ZipArchive::open(const std::string& path) {
  auto lib = own_files::module<zip::ZipModule>();
  if (!lib) return fail(lib.error());
  // The library would open the path up to the NUL byte: another file, perhaps a FIFO.
  if (path.find('\0') != std::string::npos) return fail("archivio ZIP non leggibile: " + os_error_text(ENOENT));
  std::string why;
  zip::Archive* z = (*lib)->open(path.c_str(), &why);
  if (!z) return fail(fmt::format("archivio ZIP non leggibile: {}", why));
  return ZipArchive(**lib, z);
}

// A moved-from archive has a null handle, so only the owner discards it.
ZipArchive::~ZipArchive() {
  if (zip_) lib_->discard(zip_);
}

bool ZipArchive::has(std::string_view name) const { return lib_->locate(zip_, std::string(name).c_str()) >= 0; }

Result<std::optional<std::string>> ZipArchive::read(std::string_view name) const {
  std::string n(name);
  const std::int64_t index = lib_->locate(zip_, n.c_str());
  // A negative index means no entry of that exact name: an empty result, not an error.
  if (index < 0) return std::optional<std::string>{};
  std::string why;
  zip::File* f = lib_->open_entry(zip_, static_cast<std::uint64_t>(index), &why);
  if (!f) return fail(fmt::format("voce {} dell'archivio non leggibile: {}", n, why));
  std::string out;
  // The declared size only sizes the first allocation: a damaged header may lie.
  if (auto declared = lib_->declared_size(zip_, static_cast<std::uint64_t>(index)))
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, 64u << 20)));
  char buf[1 << 16];
  for (;;) {
    const std::int64_t got = lib_->read(f, buf, sizeof buf, &why);
    if (got < 0) {
      // No guard closes the file here, so each early return closes it itself.
      lib_->close(f);
      return fail(fmt::format("voce {} dell'archivio non leggibile: {}", n, why));
    }
    // The deadline and budget are checked only after a non-empty piece, so the final zero-byte
    // read skips them.
    if (got == 0) break;
    if (auto ok = check_read_deadline(); !ok) {
      lib_->close(f);
      return fail(ok.error());
    }
    // Counted as it is inflated: a few kilobytes may expand to gigabytes.
    if (auto ok = budget_->take(static_cast<std::size_t>(got)); !ok) {
      lib_->close(f);
      return fail(ok.error());
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  lib_->close(f);
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<ZipEntry>> ZipArchive::open_entry(std::string_view name) const {
  std::string n(name);
  const std::int64_t index = lib_->locate(zip_, n.c_str());
  if (index < 0) return std::optional<ZipEntry>{};
  std::string why;
  zip::File* f = lib_->open_entry(zip_, static_cast<std::uint64_t>(index), &why);
  if (!f) return fail(fmt::format("voce {} dell'archivio non leggibile: {}", n, why));
  return std::optional<ZipEntry>(ZipEntry(*lib_, f, std::move(n), *budget_));
}

ZipEntry::~ZipEntry() {
  if (file_) lib_->close(file_);
}

// This runs before the read, including the last call that returns 0.
Result<std::size_t> ZipEntry::read(char* buffer, std::size_t n) {
  // Each piece is parsed as it comes: between two pieces the read may be over its time.
  if (auto ok = check_read_deadline(); !ok) return fail(ok.error());
  std::string why;
  const std::int64_t got = lib_->read(file_, buffer, n, &why);
  if (got < 0) return fail(fmt::format("voce {} dell'archivio non leggibile: {}", name_, why));
  // When the budget refuses, the bytes are already in the caller's buffer but count as a failure.
  if (auto ok = budget_->take(static_cast<std::size_t>(got)); !ok) return fail(ok.error());
  return static_cast<std::size_t>(got);
}

}  // namespace corvane::documents
