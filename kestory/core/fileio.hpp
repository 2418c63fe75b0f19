#pragma once
// Thin POSIX file layer: bulk positioned reads, directory listing, and
// writes that go to a temporary file first so an error never leaves half a file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestory {

bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
// Size in bytes, or nothing when the file cannot be examined.
std::optional<std::uintmax_t> file_size(const std::string& path);
// Names (not paths) of the entries of a directory; empty when it cannot be read.
std::vector<std::string> list_directory(const std::string& dir);

// Every open of outside input goes through these two: they never block on a FIFO or a
// device, and name what such a path is (FileError "<path> is a FIFO, not a regular file").

// A stream on `path`; null when it cannot be opened, with errno saying why.
std::unique_ptr<std::istream> open_input_stream(const std::string& path);

// Whether no directory entry named `path` exists at all (a dangling symbolic link exists).
bool is_absent(const std::string& path);
// "<path> is a directory, not a regular file" and the like: what is wrong with an
// existing `path` that an open failed on with `err`.
std::string unreadable_reason(const std::string& path, int err);

class InputFile {
public:
    // Nothing when the file is absent, unreadable or a directory.
    static std::optional<InputFile> open(const std::string& path);
    // Nothing only when no entry named `path` exists: one that exists but cannot be read
    // as a regular file (a directory, a FIFO, a dangling or looping symbolic link, no
    // permission) is a FileError saying which, since callers treat "nothing" as missing.
    static std::optional<InputFile> open_if_present(const std::string& path);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    ~InputFile();

    std::uintmax_t size() const;
    // Reads exactly `bytes` at `offset`; FormatError naming the file on a short read.
    void read_at(void* dst, std::size_t bytes, std::uintmax_t offset) const;
    const std::string& path() const { return path_; }

private:
    InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// Writes `path` through `fill`, via a temporary file in the same directory that
// is renamed over `path` only when everything was written.
void write_file_atomically(const std::string& path, const std::function<void(std::ostream&)>& fill);

}  // namespace kestory
