/*
 * Serves the page files from a table of Brotli-compressed entries linked into the executable. find
 * scans that table linearly for an exact path match. lookup decompresses the match into a buffer
 * of the entry's recorded raw size. The script hash and the icon are returned as views of static
 * data.
 */
#include "page/assets.hpp"

#include <brotli/decode.h>

namespace corvane::embedded {
struct Entry {
  const char* path;
  const char* mime;
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};
extern const Entry entries[];
extern const std::size_t entry_count;
extern const char script_hash[];
extern const unsigned char* const icon_rgba;
extern const std::size_t icon_rgba_size;
}  // namespace corvane::embedded

namespace corvane::assets {

namespace {
const embedded::Entry* find(std::string_view path) {
  for (std::size_t i = 0; i < embedded::entry_count; ++i) {
    if (path == embedded::entries[i].path) return &embedded::entries[i];
  }
  return nullptr;
}
}  // namespace

std::optional<Asset> lookup(std::string_view path) {
  const embedded::Entry* e = find(path);
  if (!e) return std::nullopt;
  Asset a;
  a.content_type = e->mime;
  // The buffer is sized from raw_size, and a decompression that fails or yields any other length
  // returns nothing rather than a partial file.
  a.bytes.resize(e->raw_size);
  std::size_t out = e->raw_size;
  auto rc = BrotliDecoderDecompress(e->size, e->data, &out, reinterpret_cast<uint8_t*>(a.bytes.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out != e->raw_size) return std::nullopt;
  return a;
}

std::string_view script_hash() { return embedded::script_hash; }

std::string_view icon_rgba() {
  return {reinterpret_cast<const char*>(embedded::icon_rgba), embedded::icon_rgba_size};
}

std::size_t compressed_size(std::string_view path) {
  const embedded::Entry* e = find(path);
  // A path that is not in the table reports 0.
  return e ? e->size : 0;
}

}  // namespace corvane::assets
