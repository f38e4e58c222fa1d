#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/sequence_sources.h>

#include <algorithm>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

bool is_sequence_folder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "det" / "det.txt", ec);
}

// A folder of a split that is laid out as a sequence (a part of the MOTChallenge layout in
// it) even when its det/det.txt is missing or not a file: it is listed, and fails when read,
// rather than left out without a word.
bool looks_like_sequence(const fs::path& folder) {
    std::error_code ec;
    for (const char* part : {"det", "seqinfo.ini", "gt", "img1"}) {
        if (fs::exists(folder / part, ec)) return true;
    }
    return false;
}

SequenceSource folder_source(const fs::path& folder, const std::string& name) {
    SequenceSource source{name, folder / "det" / "det.txt", std::nullopt};
    std::error_code ec;
    if (fs::exists(folder / "seqinfo.ini", ec)) source.info = folder / "seqinfo.ini";
    return source;
}

// The folder's own name, also for "." or a path ending in a separator.
std::string folder_name(const fs::path& folder) {
    std::error_code ec;
    fs::path full = fs::weakly_canonical(folder, ec);
    if (ec) full = folder;
    if (!full.has_filename()) full = full.parent_path();
    return full.filename().string();
}

}  // namespace

std::vector<SequenceSource> find_sequences(const fs::path& input) {
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (!fs::exists(status)) throw InputError(located_message(input.string(), 0, "no such file or folder"));
    if (!fs::is_directory(status)) return {SequenceSource{input.stem().string(), input, std::nullopt}};
    if (is_sequence_folder(input)) return {folder_source(input, folder_name(input))};

    std::vector<SequenceSource> sources;
    for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && looks_like_sequence(it->path()))
            sources.push_back(folder_source(it->path(), it->path().filename().string()));
    }
    if (ec) throw InputError(located_message(input.string(), 0, "cannot list the folder: " + ec.message()));
    if (sources.empty())
        throw InputError(located_message(input.string(), 0,
                                         "no sequence here (neither det/det.txt nor folders that hold one)"));
    std::sort(sources.begin(), sources.end(),
              [](const SequenceSource& a, const SequenceSource& b) { return a.name < b.name; });
    return sources;
}

}  // namespace tavrin
