/*
 * Holds one process-wide keyring pointer behind a mutex. Setting it replaces the pointer; reading
 * it returns a shared copy, so a caller's keyring stays alive even after another thread replaces
 * or clears it.
 */
#include "runtime/accounts/keyring.h"

#include <mutex>

namespace runtime::accounts {
namespace {

std::mutex& keyring_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<SecretKeyring>& keyring_slot() {
    static std::shared_ptr<SecretKeyring> k;
    return k;
}

}  // namespace

void set_process_keyring(std::shared_ptr<SecretKeyring> keyring) {
    std::lock_guard lock(keyring_mutex());
    keyring_slot() = std::move(keyring);
}

std::shared_ptr<SecretKeyring> process_keyring() {
    std::lock_guard lock(keyring_mutex());
    return keyring_slot();
}

}  // namespace runtime::accounts
