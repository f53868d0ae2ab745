// The stream container: the codec's public interface (sources, sinks, errors, compress, decompress).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumo/common/result.h"
#include "lumo/lz/lz_config.h"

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

// The codec's input.
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // Copies up to buf.size() bytes into buf; returns the count, 0 at the end of data.
    virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
    // Fills buf completely, or fails (consuming nothing) when fewer bytes remain.
    virtual IoResult<void> read_exact(std::span<std::uint8_t> buf) = 0;
};

// The codec's output.
class ByteSink {
public:
    ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    virtual ~ByteSink() = default;

    // Takes all of data, or fails.
    virtual IoResult<void> write_all(std::span<const std::uint8_t> data) = 0;
};

// A source over bytes held in memory (not owned). Its read_exact fails at the end of
// data with kind UnexpectedEof and the text "failed to fill whole buffer".
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
    IoResult<void> read_exact(std::span<std::uint8_t> buf) override;

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A sink that appends to a growable buffer (not owned) and never fails.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
    IoResult<void> write_all(std::span<const std::uint8_t> data) override;

private:
    std::vector<std::uint8_t>& out_;
};

struct CodecStats {
    std::uint64_t uncompressed_bytes = 0;
    std::uint64_t compressed_bytes = 0;
    bool operator==(const CodecStats&) const = default;
};

// Compresses everything `source` yields into one stream on `sink`.
// Fails only with the source's or the sink's own errors.
IoResult<CodecStats> compress(ByteSource& source, ByteSink& sink, const lz::LzConfig& config);

// Whether compress writes blocks on a second thread while it parses the next one. Both ways
// give the same stream; Auto uses the second thread when the machine has more than one core and
// the input turns out to need more than one block. The others force one way, for tests and
// measurements.
enum class EncoderThreads { Auto, One, Two };
IoResult<CodecStats> compress(ByteSource& source, ByteSink& sink, const lz::LzConfig& config,
                              EncoderThreads threads);

// Decodes one stream from `source` onto `sink`. Fails with the source's error when
// the stream is cut short, "invalid utf-8 version str" for a bad header, and a bare
// InvalidData error for a malformed length field or block. Bytes already written to
// the sink stay there.
IoResult<CodecStats> decompress(ByteSource& source, ByteSink& sink);
// The same, refusing a stream that decodes to more than `output_limit` bytes: the bytes up to
// the limit reach the sink, then it fails with kind OutputLimit.
IoResult<CodecStats> decompress(ByteSource& source, ByteSink& sink, std::uint64_t output_limit);

}  // namespace lumo
