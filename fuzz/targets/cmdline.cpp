// The viewer's command line: the input is its arguments, one per line.
#include <string>
#include <vector>

#include "fuzz/targets/fuzz_target.hpp"
#include "quorvex/cmdline.hpp"

namespace qvfuzz {

void cmdline(std::string_view input) {
    std::vector<std::string> words{"quorvex"};
    for (std::string_view rest = input; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        words.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    try {
        quorvex::parse_command_line(static_cast<int>(words.size()), argv.data(), "quorvex 0");
    } catch (const quorvex::ParserExit&) {
        // help, version and misuse all end the parse this way
    }
}

}  // namespace qvfuzz
