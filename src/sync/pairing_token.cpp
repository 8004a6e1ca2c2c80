/*
 * Makes, checks and stores the pairing token, with the secrets store as its only home: nothing is
 * cached here, so each lookup reads the store again.
 */
#include "sync/pairing_token.h"

#include "core/log.h"
#include "platform/random.h"
#include "secrets/secrets.h"

namespace quillmar::sync {

Result<std::string> new_pairing_token() {
  auto hex = platform::random_hex(32);
  if (!hex) return fail("rng: " + hex.error().outermost());
  return std::move(*hex);
}

bool is_pairing_token(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Status store_pairing_token(std::string_view token) {
  // What the store held before, so that a failed write can be undone in its memory too.
  auto previous = secrets::secrets_get(kTokenSecretName);
  // Without a readable previous value a failed write could not be undone, so nothing is written.
  if (!previous) return fail(std::move(previous).error());
  auto stored = secrets::secrets_set(kTokenSecretName, token);
  if (stored) return {};
  // An empty previous value is undone by deleting the entry, which amounts to the same, since
  // lookups treat an empty token as none.
  if (*previous && !(*previous)->empty())
    (void)secrets::secrets_set(kTokenSecretName, **previous);
  else
    (void)secrets::secrets_delete(kTokenSecretName);
  return stored;
}

Result<std::string> get_or_create_pairing_token() {
  auto current = secrets::secrets_get(kTokenSecretName);
  // A read failure is passed on instead of minting, which could replace a token that paired phones
  // still use.
  if (!current) return fail(std::move(current).error());
  if (*current && !(*current)->empty()) return std::move(**current);
  LOG_WARN(kTokenTarget,
           "catalog sync: no stored pairing token — minting a new one; any previously paired "
           "phone must re-scan");
  std::string token = QTRY(new_pairing_token());
  QTRY_VOID(store_pairing_token(token));
  return token;
}

}  // namespace quillmar::sync
