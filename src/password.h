// The password step of encrypt and decrypt, and its rules.
//
// The password is not a key: it is combined with the compressed stream by XOR, cyclically,
// byte i of the whole stream with password[i mod L], where L is the password's length in
// bytes (its UTF-8 form). Applying it twice restores the stream, so one function serves both
// directions:
//   encrypt  compresses, then combines the stream as the codec writes it;
//   decrypt  combines the input before the codec reads it, then decompresses.
// A password given as an empty string counts as no password: with zero bytes there is
// nothing to combine with (i mod 0 has no value), and to the user an empty password means
// none. The stream then passes unchanged, and the run prints "password is empty": decrypt
// before it opens the output, encrypt after the codec's result (after the "Err:" line of a
// failure, or ahead of the timing line of a success). Compress and decompress have no
// password step.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "operation.h"

namespace tavrix {

// The bytes to combine with. Empty: nothing is combined.
using PasswordBytes = std::span<const std::uint8_t>;

// The console line of an encrypt or decrypt without a password.
inline constexpr std::string_view EMPTY_PASSWORD_LINE = "password is empty\n";

// Combines `data`, the stream's bytes from offset `position` on, with the password in place.
void combine_with_password(std::span<std::uint8_t> data, PasswordBytes password, std::uint64_t position);

// Where one operation applies its password.
struct PasswordStep {
    bool on_input = false;   // decrypt: the input, before the codec reads it
    bool on_output = false;  // encrypt: the stream, as the codec writes it
    PasswordBytes bytes;     // empty when the command line gave none, or an empty one

    // The password for the input and for the output: empty on the side it does not apply to.
    PasswordBytes input() const { return on_input ? bytes : PasswordBytes(); }
    PasswordBytes output() const { return on_output ? bytes : PasswordBytes(); }
    // Whether the operation has a password step but no password for it.
    bool missing() const { return (on_input || on_output) && bytes.empty(); }
};

// The password step of `op`. The bytes point into op.password, which must outlive the step.
PasswordStep password_step(const Operation& op);

}  // namespace tavrix
