/*
 * Helpers shared by the fuzz targets: one input split into several file bodies, a scratch
 * directory per process, file writing, and a message sink that drops everything. A target calls
 * fresh_scratch_dir, which empties the directory, before writing its files, so each input starts
 * from nothing; the directory is a static made on first use and removed at exit.
 */
#include <cstdlib>  // mkdtemp
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/core/messages.hpp"

namespace fs = std::filesystem;

namespace qvfuzz {

// n separators give n + 1 views into input, so the result is never empty; a trailing separator
// leaves an empty last part.
std::vector<std::string_view> split_files(std::string_view input) {
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = input.find(kFileSeparator)) != std::string_view::npos;) {
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + kFileSeparator.size());
    }
    parts.push_back(input);
    return parts;
}

namespace {
struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "qvfuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory");
        path = pattern + "/";
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
}  // namespace

const std::string& fresh_scratch_dir() {
    static const ScratchDir dir;
    for (const auto& entry : fs::directory_iterator(dir.path)) fs::remove_all(entry.path());
    return dir.path;
}

void write_file(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void silence_messages() {
    static const bool once = [] {
        kestory::set_message_sink([](const std::string&) {});
        return true;
    }();
    (void)once;
}

}  // namespace qvfuzz
