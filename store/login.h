// The process's login: unlocking the store with its data key, logging out,
// and the shared login of the region.
//
// The key rows and the key wrap are in key_rows.h. The shared password state
// (flag and SHA-256 digest) lives in the root record of the shared region, so
// one login serves every process; it is written only under the record lock,
// and only with a digest that has unlocked the store: a wrong password never
// replaces another process's good login. Lock order: record lock, then the
// crypto lock. Passwords, digests and keys are never logged.
#pragma once

#include <cstdint>

// The login: aiClear 0 logs in, > 0 logs out first, 2 also removes the
// password protection. Returns 1 when the store is unlocked afterwards.
// password may be nullptr (= empty). A store that has lost its key stays
// locked and is marked so (the engine then raises the lost-key error).
int initPass(const char* password, int aiClear);
// Forgets the key in this process and the shared password digest.
void logout();

// Under the record lock: the region's shared login becomes `digest`, or is
// cleared.
void publishSharedLogin(const uint8_t digest[32]);
void clearSharedLogin();

// PBKDF2 iterations for new password wraps (tuned to about 100 ms).
inline constexpr int kPasswordKdfIterations = 100000;

// Rounds of reading the key rows, computing a change and writing it before
// a login or password change gives up because other writers keep changing
// the rows.
inline constexpr int kKeyRowAttempts = 5;
