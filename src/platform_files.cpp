// The platform layer's file objects: what both systems share (moving and closing them).
#include <utility>

#include "platform.h"

namespace tavrix::platform {

// Hands the descriptors, and for an output its temporary file, from one object to another so that
// exactly one owner closes or removes them. The source is left with -1 handles and an empty temp_,
// which its destructor takes as nothing to do.
InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_), stamp_(other.stamp_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    // Without this test a self-assignment would close the very file it should keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        size_ = other.size_;
        stamp_ = other.stamp_;
    }
    return *this;
}

InputFile::~InputFile() {
    close();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      replaces_(other.replaces_),
      standard_output_(other.standard_output_),
      mode_(other.mode_),
      stamp_(other.stamp_),
      folder_(std::exchange(other.folder_, -1)),
      owner_(other.owner_),
      group_(other.group_),
      acl_(std::move(other.acl_)) {
    // A moved-from string has no guaranteed value, and discard() takes a non-empty temp_ as a file
    // to remove.
    other.temp_.clear();
    // The string's buffer may have moved with it (a short name lives inside the object).
    if (!temp_.empty()) track_temp();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // Comes first because it needs the old folder_ and temp_ to remove this object's own
        // unfinished file.
        discard();
        handle_ = std::exchange(other.handle_, -1);
        temp_ = std::move(other.temp_);
        other.temp_.clear();
        target_ = std::move(other.target_);
        replaces_ = other.replaces_;
        standard_output_ = other.standard_output_;
        mode_ = other.mode_;
        stamp_ = other.stamp_;
        folder_ = std::exchange(other.folder_, -1);
        owner_ = other.owner_;
        group_ = other.group_;
        acl_ = std::move(other.acl_);
        // Only after folder_ and temp_ are both in place: on POSIX track_temp() publishes the two
        // to the signal handler.
        if (!temp_.empty()) track_temp();
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

}  // namespace tavrix::platform
