// The window buffer of the stream container (docs/format.md, "Window buffer") and its slide,
// one type for the encoder and the decoder: the history, the data area from WINDOW_START that
// the current window is coded or decoded in, and the slack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "lumo/lumo/buffer.h"
#include "lumo/lz/lz_format.h"

namespace lumo {

class Window {
public:
    Window() : bytes_(zeroed_buffer(lz::WINDOW_BUFFER_SIZE)) {}

    // Position 0 of the buffer; the positions the codec state remembers index from here.
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }

    // Slides the window and, with it, the codec state (the encoder's or the decoder's) whose
    // remembered positions index it: the last HISTORY_SIZE bytes of the data area become the
    // history and every position moves down by SLIDE_SHIFT. The data area keeps its bytes until
    // the next fill overwrites them: the bytes past a partial fill are part of the format's
    // buffer discipline.
    //
    // With `staged` > 0, the first `staged` bytes of slide_room() are the start of the next
    // window, read before the slide was made; they end up at WINDOW_START, and the buffer is the
    // same as after a plain slide and a copy of them there.
    template <class State>
    void slide(State& state, std::uint32_t staged = 0) {
        std::uint8_t* w = bytes_.get();
        if (staged == 0) {
            std::memmove(w, w + lz::SLIDE_SHIFT, lz::HISTORY_SIZE);
        } else {
            // Before: the staged bytes, dropped bytes, the first staged - 1 bytes of the new
            // history (at WINDOW_SIZE), its rest (at WINDOW_START + staged, also data that
            // stays). The rotation puts the staged bytes at WINDOW_START, right after the
            // history's first part; that part and then the rest move down to position 0.
            std::rotate(w, w + staged, w + lz::WINDOW_START + staged);
            std::memmove(w, w + lz::WINDOW_SIZE - staged, staged - 1);
            std::memcpy(w + staged - 1, w + lz::WINDOW_START + staged, lz::WINDOW_SIZE - staged);
        }
        state.slide();
        ++slides_;
    }

    // The bytes a slide drops, the history and the first byte of the data area: WINDOW_SIZE in
    // all, room for a window's input that comes while the slide is still to be made (see
    // slide()). Nothing reads them in the meantime.
    std::span<std::uint8_t> slide_room() { return {bytes_.get(), lz::WINDOW_SIZE}; }

    // Slides made so far: the data area starts at stream offset slides() * WINDOW_SIZE.
    std::uint64_t slides() const { return slides_; }

private:
    Buffer bytes_;
    std::uint64_t slides_ = 0;
};

}  // namespace lumo
