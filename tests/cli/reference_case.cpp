// Reading the reference transcripts: a small extractor for the few JSON value forms they use.
#include "reference_case.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "test_support.h"
#include "utf8.h"

namespace tavrix::test {
namespace {

// A cursor over the JSON text, just enough for strings, arrays of strings, booleans,
// integers and null.
class JsonValue {
public:
    // The cursor starts on the first character of the value, because the other methods test or
    // consume the text exactly at pos_.
    JsonValue(const std::string& doc, std::size_t pos) : doc_(doc), pos_(pos) { skip_blanks(); }

    // Only looks and does not move the cursor, so string() can still read the same value
    // afterwards.
    bool is_null() const { return doc_.compare(pos_, 4, "null") == 0; }

    // Needs the cursor on the opening quote and leaves it just past the closing one. Bytes outside
    // escapes are copied unchanged, so raw UTF-8 passes through.
    std::string string() {
        expect('"');
        std::string out;
        while (pos_ < doc_.size() && doc_[pos_] != '"') {
            char c = doc_[pos_++];
            if (c == '\\') {
                c = next();
                switch (c) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'u': out += code_unit(); break;
                    default: out += c; break;
                }
                continue;
            }
            out += c;
        }
        // The loop also ends when the text runs out; then this throws instead of returning a
        // cut-off string.
        expect('"');
        return out;
    }

    std::vector<std::string> string_array() {
        expect('[');
        std::vector<std::string> out;
        skip_blanks();
        // An empty array needs its own exit, since the loop below demands a string first. For the
        // same reason a trailing comma, as in ["a",], throws.
        if (peek() == ']') {
            ++pos_;
            return out;
        }
        for (;;) {
            skip_blanks();
            out.push_back(string());
            skip_blanks();
            const char c = next();
            if (c == ']') {
                return out;
            }
            if (c != ',') {
                throw std::runtime_error("malformed array");
            }
        }
    }

    bool boolean() {
        if (doc_.compare(pos_, 4, "true") == 0) {
            return true;
        }
        if (doc_.compare(pos_, 5, "false") == 0) {
            return false;
        }
        throw std::runtime_error("expected a boolean");
    }

    // Takes the longest run of digits and minus signs: for "12," it stops at the comma and gives
    // 12.
    int integer() {
        std::size_t end = pos_;
        while (end < doc_.size() && (std::isdigit(static_cast<unsigned char>(doc_[end])) || doc_[end] == '-')) {
            ++end;
        }
        if (end == pos_) {
            throw std::runtime_error("expected an integer");
        }
        return std::stoi(doc_.substr(pos_, end - pos_));
    }

private:
    // Gives '\0' at the end of the text, where next() throws.
    char peek() const { return pos_ < doc_.size() ? doc_[pos_] : '\0'; }
    char next() {
        if (pos_ >= doc_.size()) {
            throw std::runtime_error("unexpected end of JSON");
        }
        return doc_[pos_++];
    }
    void expect(char c) {
        if (next() != c) {
            throw std::runtime_error(std::string("expected '") + c + "'");
        }
    }
    void skip_blanks() {
        // The cast matters: isspace is undefined for negative values, which bytes above 0x7F can
        // be where char is signed.
        while (pos_ < doc_.size() && std::isspace(static_cast<unsigned char>(doc_[pos_]))) {
            ++pos_;
        }
    }
    // A \uXXXX escape as UTF-8 (the transcripts' readable fields only; the fields used
    // for comparisons are base64).
    std::string code_unit() {
        if (pos_ + 4 > doc_.size()) {
            throw std::runtime_error("short \\u escape");
        }
        const auto cp = static_cast<char32_t>(std::stoul(doc_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        std::string out;
        append_utf8(out, cp);
        return out;
    }

    // A reference, not a copy: the document must outlive every JsonValue made from it.
    const std::string& doc_;
    std::size_t pos_;
};

// The value of the top-level `key` (the transcripts put one key on each line).
JsonValue field(const std::string& doc, const std::string& key) {
    // The quotes and colon keep a key from matching inside a longer key or a plain string value.
    // The colon must follow the key directly; blanks after it are skipped by JsonValue.
    const std::string quoted = "\"" + key + "\":";
    const std::size_t at = doc.find(quoted);
    if (at == std::string::npos) {
        throw std::runtime_error("missing field " + key);
    }
    return JsonValue(doc, at + quoted.size());
}

// Null gives nullopt, while an empty string still gives a value; a missing key throws in field().
std::optional<std::string> optional_base64(const std::string& doc, const std::string& key) {
    JsonValue v = field(doc, key);
    if (v.is_null()) {
        return std::nullopt;
    }
    return base64_decode(v.string());
}

}  // namespace

// Each field is searched from the start of the document, so the order of keys in the file does not
// matter.
ReferenceCase load_reference_case(const std::filesystem::path& file) {
    const std::string doc = read_bytes(file);
    ReferenceCase c;
    c.name = field(doc, "case").string();
    for (const std::string& arg : field(doc, "argv_b64").string_array()) {
        c.args.push_back(base64_decode(arg));
    }
    c.accepted = field(doc, "accepted").boolean();
    c.input = optional_base64(doc, "input_b64");
    c.output = optional_base64(doc, "output_b64");
    c.status = field(doc, "status").integer();
    c.out = base64_decode(field(doc, "stdout_b64").string());
    c.err = base64_decode(field(doc, "stderr_b64").string());
    return c;
}

std::vector<ReferenceCase> load_reference_cases(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With ec, a folder that cannot be opened yields an end iterator instead of an exception, so
    // the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting keeps the order of the cases the same
    // between runs.
    std::sort(files.begin(), files.end());
    std::vector<ReferenceCase> cases;
    for (const auto& file : files) {
        // One malformed transcript throws out of the whole load, and no partial list is returned.
        cases.push_back(load_reference_case(file));
    }
    return cases;
}

}  // namespace tavrix::test
