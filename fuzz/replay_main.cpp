// Replay driver: runs every file of the given folders (or the given files) through a harness.
//
// Linked instead of libFuzzer wherever there is no libFuzzer (g++, release builds), so the seed
// corpus and every input that ever found a fault run in the normal test suite. A fault aborts
// the process, as it would under the fuzzer; the name printed last is the input that did it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Files of a folder, in name order so that every run replays in the same order. Names that
// start with a dot (placeholders that keep an empty folder in version control) are skipped.
std::vector<fs::path> files_of(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const fs::path& file) {
    std::cout << "replaying " << file.string() << std::endl;
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An exact-size heap copy (a vector built from a sized range allocates just that), as
    // libFuzzer hands its inputs over, so that AddressSanitizer reports a harness that reads
    // one byte too far.
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.data(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " FOLDER_OR_FILE...\n";
        return 2;
    }
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            for (const fs::path& file : files_of(arg)) {
                replay(file);
                ++count;
            }
        } else if (fs::is_regular_file(arg)) {
            replay(arg);
            ++count;
        } else {
            std::cerr << "no such file or folder: " << arg.string() << "\n";
            return 1;
        }
    }
    std::cout << count << " inputs replayed\n";
    return 0;
}
