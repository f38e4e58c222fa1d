#ifndef TAVRIN_FUZZ_INPUT_H
#define TAVRIN_FUZZ_INPUT_H

// Decoding helpers shared by the fuzz targets.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

namespace fuzz {

// A float that is usually a multiple of `step` (so boxes overlap, costs tie and sums stay
// exact) and otherwise a value from the edges of float or any bit pattern at all.
inline float any_float(FuzzedDataProvider& in, float step) {
    const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
    if (mode < 24) {
        const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    if (mode < 40) {
        static const float edges[] = {
            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
            -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
            std::numeric_limits<float>::denorm_min(), -0.0f, 1e6f, -1e6f, 2147483648.0f, -2147483904.0f,
            16777217.0f, 1e30f, -1e30f, 0.1f};
        return edges[mode - 24];
    }
    return static_cast<float>(in.ConsumeIntegral<std::int16_t>()) * step;
}

// Writes data to one scratch file per process (under $TMPDIR or /tmp) and returns its path.
inline const std::string& scratch_file(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/tavrin-fuzz-XXXXXX";
        std::string buf = p;
        const int fd = mkstemp(buf.data());
        if (fd < 0) std::abort();
        close(fd);
        return buf;
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Swallows everything written to it: the readers and the tracker talk a lot, and the
// fuzzer's own log should stay readable.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The lines of a text file as the detection readers take them: cut at line feeds as
// std::getline cuts a file, without a UTF-8 byte-order mark at the start of the file or a
// carriage return at a line's end, empty lines left out.
inline std::vector<std::string> reader_lines(const std::string& text) {
    std::vector<std::string> lines;
    const std::string mark = "\xEF\xBB\xBF";
    std::size_t start = text.compare(0, mark.size(), mark) == 0 ? mark.size() : 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        if (stop > start) lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

// What was written to buf since the last call.
inline std::string take_text(std::stringbuf& buf) {
    std::string text = buf.str();
    buf.str(std::string());
    return text;
}

// Bit equality, so that NaN equals the same NaN.
inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Stops the run with a message when an expectation fails; libFuzzer then saves the input.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

}  // namespace fuzz

#endif
