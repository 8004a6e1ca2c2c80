#pragma once
// The stored forms of a secret: "v2:" + Base64(nonce | AES-256-GCM ciphertext | tag), and
// the older hex form masked with a fixed label, which is only ever read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar::secrets {

using VaultKey = std::array<uint8_t, 32>;

inline constexpr std::string_view kCurrentPrefix = "v2:";

Result<std::string> encrypt_secret_value(const VaultKey& key, std::string_view plaintext);

// The secret behind a "v2:" value, or nothing when it does not decode, is too short, fails
// authentication under `key` or is not UTF-8.
std::optional<std::string> decrypt_secret_value(const VaultKey& key, std::string_view stored);

Result<std::string> decode_legacy_secret_value(std::string_view stored);

// The legacy form of `secret` (used to prepare older files in tests and tools).
std::string encode_legacy_secret_value(std::string_view secret);

}  // namespace quillmar::secrets
