// The password step: which side of the codec it applies to, and the cyclic combination.
#include "password.h"

namespace tavrix {

void combine_with_password(std::span<std::uint8_t> data, PasswordBytes password, std::uint64_t position) {
    if (password.empty() || data.empty()) {
        return;
    }
    std::size_t k = static_cast<std::size_t>(position % password.size());
    for (std::uint8_t& byte : data) {
        byte ^= password[k];
        if (++k == password.size()) {
            k = 0;
        }
    }
}

PasswordStep password_step(const Operation& op) {
    PasswordStep step;
    step.on_input = op.kind == OperationKind::Decrypt;
    step.on_output = op.kind == OperationKind::Encrypt;
    if (op.password && (step.on_input || step.on_output)) {
        step.bytes = {reinterpret_cast<const std::uint8_t*>(op.password->data()), op.password->size()};
    }
    return step;
}

}  // namespace tavrix
