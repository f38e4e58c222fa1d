#ifndef TAVRIN_TEXT_LINES_H
#define TAVRIN_TEXT_LINES_H

#include <istream>
#include <string>

// Reads a text file line by line as its author meant the lines: the UTF-8 byte-order mark
// that some editors put at the start of a file, and the carriage return of a Windows line
// end, are not part of them. Used by both detection readers.
class TextLines {
public:
    explicit TextLines(std::istream& in) : in_(in) {}

    // The next line, without its line end; false at the end of the input or on a read error.
    bool next(std::string& line) {
        if (!std::getline(in_, line)) {
            return false;
        }
        if (number_ == 0 && line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
            line.erase(0, kByteOrderMark.size());
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        ++number_;
        return true;
    }

    // How many lines next() has given so far.
    long long number() const { return number_; }

private:
    static inline const std::string kByteOrderMark = "\xEF\xBB\xBF";

    std::istream& in_;
    long long number_ = 0;
};

#endif
