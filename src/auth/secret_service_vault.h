// The Secret Service item that holds the sealing key: schema
// kSecretSchemaName, one attribute kSecretAttribute = the application id, the
// key as standard Base64 text.
#pragma once

#include <libsecret/secret.h>

#include "auth/sealing_key_source.h"

namespace folivox::auth {

inline constexpr const char* kSecretAttribute = "application";

const SecretSchema& credential_key_schema();

}  // namespace folivox::auth
