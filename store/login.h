// Password protection of the data key, and the process's login.
//
// Key rows (AppConfig, configuration file):
//   iiAuto 1, "Settings": the 32-byte data key. Without a password: in the
//     clear, exactly 32 bytes. With a password: the key wrapped with
//     AES-256-CBC under a key derived from SHA-256(password), followed by
//     the derivation's parameters:
//       offset size
//       0      32   wrapped data key
//       32     4    "TKD1"
//       36     4    PBKDF2-HMAC-SHA256 iteration count, big-endian
//       40     16   salt
//     (a reader that knows only the first 32 bytes ignores the rest).
//   iiAuto 2, "Dat": the check block, AES-256-CBC under the working key
//     (SHA-256 of the data key) of a fixed check text: 16 bytes without a
//     password, 32 with one.
//
// The shared password state (flag and SHA-256 digest) lives in the root
// record of the shared region, so one login serves every process; it is
// written only under the record lock. Lock order: record lock, then the
// crypto lock. Passwords, digests and keys are never logged.
#pragma once

// The login: aiClear 0 logs in, > 0 logs out first, 2 also removes the
// password protection. Returns 1 when the store is unlocked afterwards.
// password may be nullptr (= empty).
int initPass(const char* password, int aiClear);
// Forgets the key in this process and the shared password digest.
void logout();

// PBKDF2 iterations for new password wraps (tuned to about 100 ms).
inline constexpr int kPasswordKdfIterations = 100000;
