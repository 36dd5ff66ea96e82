// Reading a request head as RawTlsServer records it.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace quenmarrow::testing {

// The header lines other than host and content-length (which libcurl adds),
// in the order sent.
inline std::vector<std::string> chosen_header_lines(const std::string& head) {
    std::vector<std::string> lines;
    std::size_t start = head.find("\r\n") + 2;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end - start);
        if (line.empty()) break;
        std::string name = line.substr(0, line.find(':'));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "host" && name != "content-length") lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

}  // namespace quenmarrow::testing
