// The codec's source and sink over files: buffered, with the password step on the fly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lumo/lumo/lumo.h"
#include "platform.h"
#include "progress.h"

namespace tavrix {

// The bytes to combine with, cyclically, by XOR: byte i of the whole stream with
// password[i mod L]. Empty: nothing is combined.
using PasswordBytes = std::span<const std::uint8_t>;

// Combines `data`, the stream's bytes from offset `position` on, with the password in place.
void combine_with_password(std::span<std::uint8_t> data, PasswordBytes password, std::uint64_t position);

// The input file as the codec's source. It hands out the file's bytes in order, each
// combined with the password first when one is set. Its read_exact fails at the end of
// the data, as the in-memory source did, with kind UnexpectedEof and the text "failed to
// fill whole buffer". A failed read of the file is given to the codec as an error of kind
// Other, and the file error itself is kept: the runner asks for it to tell a broken file
// from a broken stream.
class FileSource final : public lumo::ByteSource {
public:
    FileSource(platform::InputFile& file, PasswordBytes password);

    lumo::IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
    lumo::IoResult<void> read_exact(std::span<std::uint8_t> buf) override;

    // The failure of the file, if a read failed.
    const std::optional<platform::FileError>& error() const { return error_; }
    // Bytes handed to the codec so far. The progress is ticked at the start of every read,
    // when the codec is done with the bytes before.
    const std::uint64_t& position() const { return position_; }
    // Whether the input holds bytes beyond those handed out, found with at most one more
    // read of the file (so a pipe is not drained), and only one that would not wait (so a
    // writer that keeps a pipe open cannot hold the run); false also when that read fails.
    bool has_more();
    void set_progress(Progress* progress) { progress_ = progress; }

private:
    // Refills the buffer when it is empty; false after a failed read (error_ is set).
    bool fill();
    std::size_t take(std::span<std::uint8_t> buf);
    lumo::IoError file_failed() const;

    platform::InputFile& file_;
    PasswordBytes password_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;  // unread bytes of the buffer: [begin_, end_)
    std::size_t end_ = 0;
    bool at_end_ = false;
    std::uint64_t position_ = 0;
    std::optional<platform::FileError> error_;
    Progress* progress_ = nullptr;
};

// The output file as the codec's sink: it collects the bytes in a buffer, combines them
// with the password when one is set, and writes a full buffer at a time. A failed write is
// given to the codec as an error of kind Other and kept, as in FileSource.
class FileSink final : public lumo::ByteSink {
public:
    FileSink(platform::OutputFile& file, PasswordBytes password);

    lumo::IoResult<void> write_all(std::span<const std::uint8_t> data) override;
    // Writes what the buffer still holds; to be called before the file is committed.
    lumo::Result<void, platform::FileError> flush();

    const std::optional<platform::FileError>& error() const { return error_; }
    void set_progress(Progress* progress) { progress_ = progress; }

private:
    platform::OutputFile& file_;
    PasswordBytes password_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::uint64_t position_ = 0;  // bytes of the stream taken so far
    std::optional<platform::FileError> error_;
    Progress* progress_ = nullptr;
};

}  // namespace tavrix
