// Helpers shared by the command-line tests.
#include "test_support.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "utf8.h"

#if defined(_WIN32)
#include <process.h>
#define TAVRIX_GETPID _getpid
#else
#include <unistd.h>
#define TAVRIX_GETPID getpid
#endif

namespace tavrix::test {

std::string tavrix_exe() {
    return TAVRIX_EXE;
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("tavrix-cli-" + std::to_string(TAVRIX_GETPID()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(path_)) {
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string base64_decode(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            break;
        } else {
            throw std::runtime_error("bad base64 character");
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

namespace {

// A plain decimal number: digits, optionally a point and more digits.
bool is_plain_decimal(std::string_view s) {
    const std::size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    const auto digits = [](std::string_view d) {
        return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(whole) && (point == std::string_view::npos || digits(fraction));
}

}  // namespace

std::string mask_timing(const std::string& text) {
    static constexpr std::string_view BEFORE = "took ";
    static constexpr std::string_view AFTER = " seconds.";
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t start = text.find(BEFORE, pos);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t figure = start + BEFORE.size();
        const std::size_t end = text.find(AFTER, figure);
        if (end == std::string::npos || !is_plain_decimal(std::string_view(text).substr(figure, end - figure))) {
            out.append(text, pos, figure - pos);
            pos = figure;
            continue;
        }
        out.append(text, pos, start - pos);
        out += "took T seconds.";
        pos = end + AFTER.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

platform::OsString os(std::string_view bytes) {
#if defined(_WIN32)
    return platform::from_utf8(bytes);
#else
    return platform::OsString(bytes);
#endif
}

std::string as_printed_by_executable(std::string text) {
#ifdef _WIN32
    for (const std::string_view from : {std::string_view("\n    tavrix "), std::string_view("'tavrix -- ")}) {
        std::string to(from);
        to.insert(to.find("tavrix") + 6, ".exe");
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
#endif
    return text;
}

std::vector<platform::OsString> command_line(const std::vector<std::string>& args) {
    std::vector<platform::OsString> out{os("tavrix")};
    for (const std::string& a : args) {
        out.push_back(os(a));
    }
    return out;
}

namespace {

// The bytes of an OS string: UTF-8 on Windows, the bytes themselves on POSIX.
std::string os_bytes(const platform::OsString& s) {
#if defined(_WIN32)
    return platform::to_utf8_lossy(s);
#else
    return s;
#endif
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Quoted, with backslash and quote escaped, control characters and bytes that are not
// part of valid UTF-8 as \xHH, and valid non-ASCII characters as they are.
std::string debug_quoted(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[pos]);
        if (b >= 0x80) {
            // The longest valid UTF-8 prefix of 2..4 bytes, if any, stays as it is.
            std::size_t len = 0;
            for (std::size_t n = 2; n <= 4 && pos + n <= bytes.size(); ++n) {
                if (is_valid_utf8(bytes.substr(pos, n))) {
                    len = n;
                    break;
                }
            }
            if (len > 0) {
                out.append(bytes.substr(pos, len));
                pos += len;
                continue;
            }
        }
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        } else {
            out += static_cast<char>(b);
        }
        ++pos;
    }
    out += '"';
    return out;
}

const char* kind_name(OperationKind kind) {
    switch (kind) {
        case OperationKind::Compress:
            return "Compress";
        case OperationKind::Decompress:
            return "Decompress";
        case OperationKind::Encrypt:
            return "Encrypt";
        case OperationKind::Decrypt:
            return "Decrypt";
    }
    return "?";
}

}  // namespace

std::string parsed_line(const Operation& op) {
    const std::string input = os_bytes(op.input);
    const std::string output = os_bytes(op.output);
    std::string password;
    if (op.kind == OperationKind::Compress || op.kind == OperationKind::Decompress) {
        password = op.password ? std::string("unexpected") + debug_quoted(*op.password) : "none";
    } else {
        password = op.password ? debug_quoted(*op.password) : std::string("absent");
    }
    std::ostringstream line;
    line << "PARSED kind=" << kind_name(op.kind) << " input=" << debug_quoted(input) << " output=" << debug_quoted(output)
         << " password=" << password << " input_hex=" << hex(input) << " output_hex=" << hex(output) << "\n";
    return line.str();
}

}  // namespace tavrix::test
