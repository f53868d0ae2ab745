// Fuzz harness: compresses arbitrary bytes, decompresses the stream and requires the input back,
// on an encoder and a decoder kept for the whole process and reset for every input.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <span>
#include <vector>

#include "lumo/lumo/lumo.h"
#include "lumo/lumo/stream_decoder.h"
#include "lumo/lumo/stream_encoder.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::cerr << "round-trip harness: " << what << "\n";
    std::abort();
}

// The encoder's depths change only which valid coding it picks; the product always uses the
// default, so most inputs do too, and the rest reach the shallow-search paths (a depth of 0
// finds no match at all, so every item is a literal or a predicted pair).
lumo::lz::LzConfig config_for(std::span<const std::uint8_t> input) {
    if (input.empty() || input[0] < 0xC0) return lumo::lz::DEFAULT_LZ_CONFIG;
    switch (input[0] % 4) {
        case 0: return {0, 0, 0};
        case 1: return {1, 0, 0};
        case 2: return {1, 1, 1};
        default: return {4, 2, 1};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Creating the contexts (tens of MB each) per input was most of a run's cost under
    // AddressSanitizer; a reset gives back only what the last input touched. A reset that left
    // anything behind shows as a stream that fails to decode or decodes to other bytes.
    static lumo::StreamEncoder encoder(lumo::lz::DEFAULT_LZ_CONFIG, lumo::EncoderThreads::Auto);
    static lumo::StreamDecoder decoder;
    const std::vector<std::uint8_t> input(data, data + size);  // exact size

    if (!encoder.reset(config_for(input)) || !decoder.reset()) fail("a context could not be reset");
    std::vector<std::uint8_t> stream;
    lumo::MemorySource source(input);
    lumo::VectorSink sink(stream);
    const auto packed = lumo::compress(encoder, source, sink);
    if (!packed) fail("compress failed on an in-memory source and sink");
    if (packed.value().uncompressed_bytes != size) fail("compress counted a different input size");
    if (packed.value().compressed_bytes != stream.size()) fail("compress counted a different stream size");

    // The stream, too, in an exact-size buffer, so that the decoder's source cannot overread.
    const std::vector<std::uint8_t> exact(stream.begin(), stream.end());
    std::vector<std::uint8_t> output;
    lumo::MemorySource stream_source(exact);
    lumo::VectorSink output_sink(output);
    const auto unpacked = lumo::decompress(decoder, stream_source, output_sink);
    if (!unpacked) fail("the encoder's own stream did not decompress");
    if (!(unpacked.value() == packed.value())) fail("decompress counted differently from compress");
    if (output != input) {
        fail("the output differs from the input");
    }
    return 0;
}
