// The fenced blocks of a Markdown text, as the tests that run the README's
// and the script guide's examples read them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace test {

struct doc_block {
    std::string info;  // the opening fence's info string ("console", "file x")
    std::string text;  // the lines between the fences, each with its line feed
    int line;          // line of the opening fence, for the failure message
};

inline std::vector<doc_block> read_doc_blocks(const std::string &markdown) {
    std::vector<doc_block> blocks;
    std::istringstream in(markdown);
    std::string line;
    int number = 0;
    bool open = false;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            if (!open) blocks.push_back({line.substr(3), "", number});
            open = !open;
        } else if (open) {
            blocks.back().text += line + "\n";
        }
    }
    return blocks;
}

}  // namespace test
