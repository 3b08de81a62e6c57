#pragma once
// Random identifiers, Base64 and SHA-256 (GLib underneath).
#include <string>
#include <string_view>

namespace corvane {

// A random version 4 UUID, lower case, hyphenated (36 characters).
std::string new_uuid_v4();
// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// Raw 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);

}  // namespace corvane
