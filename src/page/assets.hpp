#pragma once
// The page files embedded in the executable, compressed with Brotli, decompressed on request.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::assets {

struct Asset {
  std::string content_type;
  std::string bytes;
};

// "/index.html", "/app.js", "/styles.css"; nothing for any other path.
std::optional<Asset> lookup(std::string_view path);
// "sha256-" and the Base64 SHA-256 of the decompressed "/app.js".
std::string_view script_hash();
// The 32x32 window icon as RGBA pixels (4,096 bytes).
std::string_view icon_rgba();
// Compressed and decompressed sizes, for the record.
std::size_t compressed_size(std::string_view path);

}  // namespace corvane::assets
