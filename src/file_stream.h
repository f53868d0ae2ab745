// The codec's input and output over files, with the password step on the fly, and the read
// and write functions that hand them to the library's pull interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "password.h"
#include "platform.h"
#include "progress.h"
#include "result.h"

namespace tavrix {

// The input file as the codec's source: the file's bytes in order, each combined with the
// password first when one is set. The library asks for whole windows when it compresses
// and buffers its own small reads when it decodes, so the reads go straight to the file.
class FileSource {
public:
    FileSource(platform::InputFile& file, PasswordBytes password);

    // Reads up to buf.size() bytes; 0 at the end of the data. The progress is ticked at the
    // start of every read, when the codec is done with the bytes before. A failure is kept
    // (error()) as well as returned.
    Result<std::size_t, platform::FileError> read(std::span<std::uint8_t> buf);

    // The failure of the file, if a read failed.
    const std::optional<platform::FileError>& error() const { return error_; }
    // Bytes handed to the codec so far (the decoder reads a little past its stream's end).
    const std::uint64_t& position() const { return position_; }
    // Whether the input holds bytes beyond those handed out, found with at most one more
    // read of the file (so a pipe is not drained), and only one that would not wait (so a
    // writer that keeps a pipe open cannot hold the run); false also when that read fails.
    bool has_more();
    // Up to `count` bytes of the input from `offset` on, as the file holds them (before the
    // password step), among those that have arrived: from the first KEPT bytes handed out,
    // then from more reads of the file that would not wait, as in has_more(). Bytes handed
    // out past the first KEPT are not kept: an offset among them gives nothing.
    std::vector<std::uint8_t> bytes_at(std::uint64_t offset, std::size_t count);
    static constexpr std::size_t KEPT = 64;
    void set_progress(Progress* progress) { progress_ = progress; }

    // The library's read function (tavrix_read_fn) over the FileSource given as `user`: a
    // failure returns the library's failure value and stays in error(). A failed allocation
    // cannot cross the library: it returns failure too and is noted in out_of_memory(), for
    // the runner to raise again.
    static std::ptrdiff_t read_fn(void* user, void* buf, std::size_t size);
    bool out_of_memory() const { return out_of_memory_; }

private:
    // Reads on past what the codec took until `extra_` holds `count` bytes, the input ends,
    // or the next read would wait.
    void read_on(std::size_t count);

    platform::InputFile& file_;
    PasswordBytes password_;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> head_;   // the first bytes handed out, up to KEPT, as read
    std::vector<std::uint8_t> extra_;  // bytes read after those handed out, as read
    bool at_end_ = false;  // a read has found the end
    std::optional<platform::FileError> error_;
    Progress* progress_ = nullptr;
    bool out_of_memory_ = false;
};

// The output file as the codec's sink: it collects the bytes in a buffer, combines them
// with the password when one is set, and writes a full buffer at a time; without a password,
// large pieces go straight to the file after what the buffer held. A failed write is kept
// (error()), and a later flush gives it again.
class FileSink {
public:
    FileSink(platform::OutputFile& file, PasswordBytes password);

    Result<void, platform::FileError> write_all(std::span<const std::uint8_t> data);
    // Writes what the buffer still holds; to be called before the file is committed.
    Result<void, platform::FileError> flush();

    const std::optional<platform::FileError>& error() const { return error_; }
    void set_progress(Progress* progress) { progress_ = progress; }

    // The library's write function (tavrix_write_fn) over the FileSink given as `user`, with
    // failures kept as in FileSource::read_fn.
    static int write_fn(void* user, const void* data, std::size_t size);
    bool out_of_memory() const { return out_of_memory_; }

private:
    platform::OutputFile& file_;
    PasswordBytes password_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::uint64_t position_ = 0;  // bytes of the stream taken so far
    std::optional<platform::FileError> error_;
    Progress* progress_ = nullptr;
    bool out_of_memory_ = false;
};

}  // namespace tavrix
