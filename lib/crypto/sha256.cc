// SHA-256 through GLib's checksum: GLib is loaded in every process of this
// program anyway, while the first OpenSSL digest of a process loads its
// configuration and algorithm provider (about 2 MB resident and a
// millisecond or two), which a document commit before the window's first
// frame should not pay for.
#include "lib/crypto/sha256.h"

#include <glib.h>

#include <algorithm>
#include <limits>

#include "lib/crypto/hex.h"

namespace lib::crypto {

Result<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    if (sum == nullptr) return err("SHA-256 is unavailable");
    constexpr std::size_t kChunk = std::numeric_limits<gssize>::max() / 2;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(kChunk, bytes.size() - at);
        g_checksum_update(sum, bytes.data() + at, static_cast<gssize>(n));
        at += n;
    }
    Sha256Digest out{};
    gsize length = out.size();
    g_checksum_get_digest(sum, out.data(), &length);
    g_checksum_free(sum);
    if (length != out.size()) return err("SHA-256 gave a digest of the wrong length");
    return out;
}

Result<Sha256Digest> sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

Result<std::string> sha256_hex(std::string_view bytes) {
    auto d = sha256(bytes);
    if (!d) return d.take_error();
    return to_hex(*d);
}

}  // namespace lib::crypto
