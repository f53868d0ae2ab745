// tavrix_bench: times the codec's compress and decompress calls in memory, per file and in total.
//
//   tavrix_bench [-n RUNS] [-c | -d] [--no-verify] [--synthetic[=BYTES]] [PATH...]
//       Loads every file (directories are walked, in name order), then times RUNS compress and
//       RUNS decompress calls per file, alternating, and prints the ratio and MB/s (median and
//       best of the runs, wall clock; and the median CPU time) per file and in total. Only the
//       codec calls are timed: each call gets a fresh in-memory source and an empty output
//       vector, as the front end gives it. Every result is checked against the input unless
//       --no-verify. -c / -d time one direction only (the other still runs once, untimed,
//       for the data it needs), which keeps a profile of one direction clean.
//   tavrix_bench gen BYTES OUT
//       Writes the synthetic input (seeded, the same bytes everywhere) to OUT.
//   tavrix_bench file compress|decompress IN OUT [-t]
//       Reads IN whole, runs one codec call and writes OUT whole; a stand-in for the front end
//       when comparing whole processes while the front end is unavailable. -t prints the
//       call's wall and CPU time on stderr (a fresh process: first-use costs included).
//
// MB = 10^6 bytes of uncompressed data, in both directions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "datagen.h"
#include "lumo/lumo/lumo.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Input {
    std::string name;
    Bytes data;
};

struct Options {
    unsigned runs = 5;
    bool time_compress = true;
    bool time_decompress = true;
    bool verify = true;
    std::optional<std::size_t> synthetic;
    std::vector<std::string> paths;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "tavrix_bench: %s\n", message.c_str());
    std::exit(1);
}

void usage() {
    std::fputs(
        "usage: tavrix_bench [-n RUNS] [-c | -d] [--no-verify] [--synthetic[=BYTES]] [PATH...]\n"
        "       tavrix_bench gen BYTES OUT\n"
        "       tavrix_bench file compress|decompress IN OUT [-t]\n",
        stderr);
    std::exit(2);
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) fail("cannot write " + path.string());
}

std::size_t parse_size(const std::string& text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') fail("not a byte count: " + text);
    return static_cast<std::size_t>(v);
}

struct Timing {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of process CPU time (on Windows, std::clock is wall time)
};

template <class F>
Timing timed(F&& f) {
    const std::clock_t c0 = std::clock();
    const auto w0 = std::chrono::steady_clock::now();
    f();
    const auto w1 = std::chrono::steady_clock::now();
    const std::clock_t c1 = std::clock();
    return {std::chrono::duration<double>(w1 - w0).count(),
            static_cast<double>(c1 - c0) / CLOCKS_PER_SEC};
}

// One codec call as the front end makes it: a source over the whole input, an empty vector.
Bytes run_compress(const Bytes& input) {
    lumo::MemorySource source(input);
    Bytes out;
    lumo::VectorSink sink(out);
    auto r = lumo::compress(source, sink, lumo::lz::DEFAULT_LZ_CONFIG);
    if (!r) fail("compress failed: " + r.error().display());
    return out;
}

std::optional<Bytes> run_decompress(const Bytes& stream, std::string* error = nullptr) {
    lumo::MemorySource source(stream);
    Bytes out;
    lumo::VectorSink sink(out);
    auto r = lumo::decompress(source, sink);
    if (!r) {
        if (error != nullptr) *error = r.error().display();
        return std::nullopt;
    }
    return out;
}

int file_mode(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "-t") == 0)) usage();
    const std::string op = argv[2];
    const Bytes input = read_file(argv[3]);
    Bytes output;
    Timing t;
    if (op == "compress") {
        t = timed([&] { output = run_compress(input); });
    } else if (op == "decompress") {
        std::string error;
        std::optional<Bytes> out;
        t = timed([&] { out = run_decompress(input, &error); });
        if (!out) fail("decompress failed: " + error);
        output = std::move(*out);
    } else {
        usage();
    }
    write_file(argv[4], output);
    // The one codec call of a fresh process: what a small file costs beyond process start.
    if (argc == 6) std::fprintf(stderr, "codec call: %.3f ms wall, %.3f ms CPU\n", t.wall * 1e3, t.cpu * 1e3);
    return 0;
}

int gen_mode(int argc, char** argv) {
    if (argc != 4) usage();
    write_file(argv[3], tavrix_bench::generate_mixed(parse_size(argv[2])));
    return 0;
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-n" && i + 1 < argc) {
            o.runs = static_cast<unsigned>(parse_size(argv[++i]));
            if (o.runs == 0) fail("-n needs at least 1");
        } else if (a == "-c") {
            o.time_decompress = false;
        } else if (a == "-d") {
            o.time_compress = false;
        } else if (a == "--no-verify") {
            o.verify = false;
        } else if (a == "--synthetic") {
            o.synthetic = tavrix_bench::DEFAULT_SYNTHETIC_BYTES;
        } else if (a.starts_with("--synthetic=")) {
            o.synthetic = parse_size(a.substr(std::strlen("--synthetic=")));
        } else if (a == "-h" || a == "--help" || (a.starts_with("-") && a.size() > 1)) {
            usage();
        } else {
            o.paths.push_back(a);
        }
    }
    if (!o.time_compress && !o.time_decompress) fail("-c and -d exclude each other");
    if (o.paths.empty() && !o.synthetic) usage();
    return o;
}

// The files named by the paths (directories walked in name order), named without the longest
// directory prefix that they all share.
std::vector<Input> load_inputs(const Options& o) {
    std::vector<fs::path> files;
    for (const std::string& p : o.paths) {
        if (fs::is_directory(p)) {
            std::vector<fs::path> found;
            for (const auto& e : fs::recursive_directory_iterator(p)) {
                if (e.is_regular_file()) found.push_back(e.path());
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(p)) {
            files.emplace_back(p);
        } else {
            fail("no such file or directory: " + p);
        }
    }
    // The longest "dir/" prefix of every path; dropping a trailing "/" and the last name
    // steps one directory up.
    std::string prefix;
    if (files.size() > 1) {
        prefix = files[0].generic_string();
        prefix.erase(prefix.rfind('/') + 1);  // npos + 1 == 0: no directory part
        for (const fs::path& f : files) {
            while (!prefix.empty() && !f.generic_string().starts_with(prefix)) {
                prefix.pop_back();
                const std::size_t slash = prefix.rfind('/');
                prefix.erase(slash == std::string::npos ? 0 : slash + 1);
            }
        }
    }
    std::vector<Input> inputs;
    for (const fs::path& f : files) {
        const std::string s = f.generic_string();
        inputs.push_back({files.size() > 1 ? s.substr(prefix.size()) : f.filename().string(), read_file(f)});
    }
    if (o.synthetic) {
        inputs.push_back({"synthetic-" + std::to_string(*o.synthetic) + "B",
                          tavrix_bench::generate_mixed(*o.synthetic)});
    }
    return inputs;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median and best (smallest) wall time and median CPU time of one direction on one file.
struct Summary {
    double median_wall = 0;
    double best_wall = 0;
    double median_cpu = 0;
};

Summary summarize(const std::vector<Timing>& runs) {
    std::vector<double> wall, cpu;
    for (const Timing& t : runs) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {median(wall), *std::min_element(wall.begin(), wall.end()), median(cpu)};
}

double mb_per_s(double bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

void print_speeds(double bytes, const std::optional<Summary>& s) {
    if (!s) {
        std::printf(" %8s %8s %8s", "-", "-", "-");
        return;
    }
    // Four significant digits, so that tiny inputs (well below 1 MB/s) still compare.
    std::printf(" %8.4g %8.4g %8.4g", mb_per_s(bytes, s->median_wall), mb_per_s(bytes, s->best_wall),
                mb_per_s(bytes, s->median_cpu));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "file") == 0) return file_mode(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "gen") == 0) return gen_mode(argc, argv);
    const Options o = parse_options(argc, argv);
    const std::vector<Input> inputs = load_inputs(o);

    std::printf("tavrix_bench: %u run%s per file and direction; MB/s = 10^6 uncompressed bytes per "
                "second of the codec call alone (median, best wall; median CPU)\n",
                o.runs, o.runs == 1 ? "" : "s");
    std::printf("%-28s %10s %7s %8s %8s %8s %8s %8s %8s\n", "file", "bytes", "ratio", "comp",
                "best", "cpu", "decomp", "best", "cpu");

    double total_in = 0, total_out = 0;
    Summary total_c, total_d;
    bool all_ok = true;
    for (const Input& in : inputs) {
        // An untimed first round: the stream the decompress runs need, and one check.
        Bytes stream = run_compress(in.data);
        std::vector<Timing> c_runs, d_runs;
        for (unsigned r = 0; r < o.runs; ++r) {
            if (o.time_compress) {
                Bytes out;
                c_runs.push_back(timed([&] { out = run_compress(in.data); }));
                if (o.verify && out != stream) {
                    std::fprintf(stderr, "%s: compress is not deterministic\n", in.name.c_str());
                    all_ok = false;
                }
            }
            if (o.time_decompress) {
                std::optional<Bytes> back;
                d_runs.push_back(timed([&] { back = run_decompress(stream); }));
                if (o.verify && (!back || *back != in.data)) {
                    std::fprintf(stderr, "%s: round trip FAILED\n", in.name.c_str());
                    all_ok = false;
                }
            }
        }
        if (o.verify && !o.time_decompress) {
            const auto back = run_decompress(stream);
            if (!back || *back != in.data) {
                std::fprintf(stderr, "%s: round trip FAILED\n", in.name.c_str());
                all_ok = false;
            }
        }

        const double bytes = static_cast<double>(in.data.size());
        std::optional<Summary> sc, sd;
        if (!c_runs.empty()) sc = summarize(c_runs);
        if (!d_runs.empty()) sd = summarize(d_runs);
        std::printf("%-28s %10zu %7.3f", in.name.c_str(), in.data.size(),
                    bytes / static_cast<double>(stream.size()));
        print_speeds(bytes, sc);
        print_speeds(bytes, sd);
        std::printf("\n");
        std::fflush(stdout);

        total_in += bytes;
        total_out += static_cast<double>(stream.size());
        for (auto [sum, s] : {std::pair{&total_c, sc}, std::pair{&total_d, sd}}) {
            if (!s) continue;
            sum->median_wall += s->median_wall;
            sum->best_wall += s->best_wall;
            sum->median_cpu += s->median_cpu;
        }
    }

    // Totals: all bytes over the sum of the per-file times.
    std::printf("%-28s %10.0f %7.3f", "total", total_in, total_out > 0 ? total_in / total_out : 0);
    print_speeds(total_in, o.time_compress ? std::optional{total_c} : std::nullopt);
    print_speeds(total_in, o.time_decompress ? std::optional{total_d} : std::nullopt);
    std::printf("\n");
    if (!all_ok) {
        std::fprintf(stderr, "tavrix_bench: verification FAILED\n");
        return 1;
    }
    return 0;
}
