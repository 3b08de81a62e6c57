// corvane-office.so: the archive calls into libzip (zip_module.hpp).
#include "documents/zip_module.hpp"

#include <zip.h>

#include "support/own_files.hpp"

namespace corvane::documents::zip {

namespace {

// The opaque Archive and File pointers are the libzip handles themselves, only cast; each function
// below turns them back through these two overloads.
zip_t* of(Archive* a) { return reinterpret_cast<zip_t*>(a); }
zip_file_t* of(File* f) { return reinterpret_cast<zip_file_t*>(f); }

Archive* open(const char* path, std::string* error) {
  int code = 0;
  zip_t* z = zip_open(path, ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t err;
    // zip_open gives only an integer code on failure; a zip_error_t built from it yields the text,
    // which is copied into the string before the error is finalized.
    zip_error_init_with_code(&err, code);
    *error = zip_error_strerror(&err);
    zip_error_fini(&err);
  }
  return reinterpret_cast<Archive*>(z);
}

void discard(Archive* a) { zip_discard(of(a)); }

std::int64_t locate(Archive* a, const char* name) { return zip_name_locate(of(a), name, 0); }

std::optional<std::uint64_t> declared_size(Archive* a, std::uint64_t index) {
  zip_stat_t st;
  // The size is answered only when the stat succeeds and libzip marks its size field valid, so an
  // unknown size never reads as zero.
  if (zip_stat_index(of(a), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) return st.size;
  return std::nullopt;
}

File* open_entry(Archive* a, std::uint64_t index, std::string* error) {
  zip_file_t* f = zip_fopen_index(of(a), index, 0);
  // An open failure is recorded on the archive, so its reason comes from the archive's error, not
  // from a file.
  if (!f) *error = zip_strerror(of(a));
  return reinterpret_cast<File*>(f);
}

std::int64_t read(File* f, char* buffer, std::size_t n, std::string* error) {
  const zip_int64_t got = zip_fread(of(f), buffer, n);
  if (got < 0) *error = zip_file_strerror(of(f));
  return got;
}

void close(File* f) { zip_fclose(of(f)); }

}  // namespace

}  // namespace corvane::documents::zip

// The loader calls it once, under its own once-only guard.
extern "C" __attribute__((visibility("default"))) const void* corvane_module(const corvane::own_files::ModuleKey* key) {
  namespace zip = corvane::documents::zip;
  if (!corvane::own_files::key_matches<zip::ZipModule>(key)) return nullptr;
  // A function-local static, built once and kept until the process exits, so the pointer returned
  // stays valid; the initializers are positional and must follow ZipModule's field order.
  static const zip::ZipModule table{zip::open,       zip::discard, zip::locate, zip::declared_size,
                                    zip::open_entry, zip::read,    zip::close};
  return &table;
}
