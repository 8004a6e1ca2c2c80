#pragma once
// The pairing token: 64 lower-case hex characters from 32 random bytes, kept encrypted in the
// secrets store as "catalog_sync.token".

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar::sync {

inline constexpr std::string_view kTokenSecretName = "catalog_sync.token";
inline constexpr std::string_view kTokenTarget = "quillmar_desktop_lib::commands::catalog_sync";

// A fresh token; fails with "rng: " and the random source's text.
Result<std::string> new_pairing_token();

// The stored token, or a new one made and stored (with a warning). A token whose store
// failed is not handed out, and the store is put back as it was.
Result<std::string> get_or_create_pairing_token();

// Replaces the stored token with `token`. When storing fails the store is put back as it
// was, so nothing hands out a token that was not saved.
Status store_pairing_token(std::string_view token);

bool is_pairing_token(std::string_view text);

}  // namespace quillmar::sync
