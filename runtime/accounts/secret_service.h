// The desktop keyring through the Secret Service (libsecret): a SecretKeyring
// for set_process_keyring. It answers while a Secret Service owns its name on
// the session bus; one that is only activatable is not started for it.
// Each entry is one item of the default collection, labelled with the
// account id (the address) and the program's name, with the attributes
// "vault" and "account" under the program's schema name; its secret is a
// small JSON text holding the password and the token.
#pragma once

#include <memory>
#include <string>

#include "runtime/accounts/keyring.h"

namespace runtime::accounts {

// `schema`: the program's schema name ("app.example.Account"); `program`: its
// name for the items' labels ("Mail" gives "ann@example.org (Mail)").
std::shared_ptr<SecretKeyring> secret_service_keyring(std::string schema, std::string program);

}  // namespace runtime::accounts
