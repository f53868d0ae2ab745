// consumer IN STREAM OUT: compresses the file IN into STREAM and decompresses STREAM into OUT,
// both through the streaming classes of tavrix.hpp in pieces of 4 KiB in and out; checks the
// library's version against the header's.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include <tavrix/tavrix.hpp>

namespace {

// Streams `in` to `out` through `step` (an Encoder's encode or a Decoder's decode).
template <class Step>
bool pump(const char* in_path, const char* out_path, Step step) {
    std::ifstream in(in_path, std::ios::binary);
    std::ofstream out(out_path, std::ios::binary);
    std::vector<std::uint8_t> piece(4096), room(4096);
    for (;;) {
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        std::span<const std::uint8_t> rest(piece.data(), static_cast<std::size_t>(in.gcount()));
        const bool last = in.eof();
        for (;;) {
            const tavrix::StepResult r = step(rest, std::span<std::uint8_t>(room), last);
            out.write(reinterpret_cast<const char*>(room.data()), static_cast<std::streamsize>(r.produced));
            rest = rest.subspan(r.consumed);
            if (r.status == TAVRIX_STREAM_END) return bool(out.flush());
            if (r.status < 0) {
                std::cerr << "consumer: " << tavrix_status_text(r.status) << "\n";
                return false;
            }
            if (rest.empty() && r.produced < room.size()) break;
        }
        if (last) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: consumer IN STREAM OUT\n";
        return 2;
    }
    if (tavrix_version_number() != TAVRIX_VERSION_NUMBER) {
        std::cerr << "consumer: library " << tavrix_version_string() << ", header " << TAVRIX_VERSION_STRING << "\n";
        return 1;
    }
    tavrix::Encoder enc;
    tavrix::Decoder dec;
    const bool ok = pump(argv[1], argv[2], [&](auto in, auto out, bool last) { return enc.encode(in, out, last); }) &&
                    pump(argv[2], argv[3], [&](auto in, auto out, bool last) { return dec.decode(in, out, last); });
    return ok ? 0 : 1;
}
