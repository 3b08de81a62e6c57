/*
 * Wraps GLib's UUID, Base64 and SHA-256 routines; each GLib-allocated string is copied into a
 * std::string and freed.
 */
#include "support/ids.hpp"

#include <glib.h>

namespace corvane {

std::string new_uuid_v4() {
  gchar* s = g_uuid_string_random();
  std::string out(s);
  g_free(s);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  gchar* s = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(s);
  g_free(s);
  return out;
}

std::string sha256(std::string_view bytes) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  // 32 bytes is the SHA-256 digest size; len is passed in as the buffer size and holds the length
  // written.
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(c, digest, &len);
  g_checksum_free(c);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

}  // namespace corvane
