// The errors the codec's drivers and their sources and sinks report.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "lumo/common/result.h"

namespace lumo {

// The kinds of I/O error the codec and its sources and sinks report.
enum class IoErrorKind {
    InvalidData,    // malformed stream
    UnexpectedEof,  // the source ended early
    NotFound,
    PermissionDenied,
    OutputLimit,    // the stream decodes to more bytes than the caller allowed
    Other,
};

// An I/O error: a kind and an optional message. Its display text is the
// message when there is one, else the kind's standard description.
class IoError {
public:
    IoError() = default;
    explicit IoError(IoErrorKind kind) : kind_(kind) {}
    IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    IoErrorKind kind() const { return kind_; }
    const std::optional<std::string>& message() const { return message_; }
    std::string display() const;

private:
    IoErrorKind kind_ = IoErrorKind::Other;
    std::optional<std::string> message_;
};

// The standard description of an error kind ("invalid data", "unexpected end of file", ...).
const char* describe(IoErrorKind kind);

template <class T>
using IoResult = Result<T, IoError>;

}  // namespace lumo
