// Prints the transcript of one recorded case (see bench/transcript.h) to standard output,
// whole or as the per-frame digests of the .fnv fixtures:
//   tavrin_transcript <case> [--digest]
//   tavrin_transcript --list
// Comparing its output of two builds shows where their results part.

#include "transcript.h"

#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    const auto& cases = tavrin_fixtures::transcript_cases();
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& c : cases) std::cout << c.name << '\n';
        return 0;
    }
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <case> [--digest] | --list\n";
        return 2;
    }
    const bool digest = argc > 2 && std::strcmp(argv[2], "--digest") == 0;
    for (const auto& c : cases) {
        if (c.name != std::string(argv[1])) continue;
        try {
            tavrin_fixtures::run_transcript(c.params, tavrin_fixtures::load_sequence(c.sequence),
                                         [&](int frame, const std::string& text) {
                                             if (digest)
                                                 std::printf("%d %016llx\n", frame,
                                                             static_cast<unsigned long long>(tavrin_fixtures::fnv1a(text)));
                                             else
                                                 std::fputs(text.c_str(), stdout);
                                         });
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            return 1;
        }
        return 0;
    }
    std::cerr << "unknown case " << argv[1] << " (--list shows them)\n";
    return 2;
}
