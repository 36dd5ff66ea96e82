// Seeded mutations of a JSON document for the reader comparisons: one to three
// bytes changed, dropped or added, drawn from the bytes JSON is made of.
#pragma once

#include <random>
#include <string>

namespace quenmarrow::testing {

inline std::string mutated_json(std::string text, std::mt19937& random) {
    static const std::string alphabet = "{}[]:,\"\\ -.eE0123456789tfnulrsa\n\xC3\xA9";
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        switch (random() % 3) {
            case 0: text[at] = alphabet[random() % alphabet.size()]; break;
            case 1: text.erase(at, 1); break;
            default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        }
    }
    return text;
}

}  // namespace quenmarrow::testing
