// The standard texts of the codec's errors.
#include "lumo/lumo/errors.h"

namespace lumo {

// Turns an error into text: each kind has a fixed string literal, which display() falls back on
// when the error carries no message.
const char* describe(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::InvalidData: return "invalid data";
        case IoErrorKind::UnexpectedEof: return "unexpected end of file";
        case IoErrorKind::NotFound: return "entity not found";
        case IoErrorKind::PermissionDenied: return "permission denied";
        case IoErrorKind::OutputLimit: return "output size limit exceeded";
        case IoErrorKind::Other: return "other error";
    }
    return "other error";
}

// A message replaces the kind's text rather than extending it: Other with "read failed" gives just
// "read failed".
std::string IoError::display() const { return message_ ? *message_ : std::string(describe(kind_)); }

}  // namespace lumo
