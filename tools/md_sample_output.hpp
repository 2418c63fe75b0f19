#pragma once
// Output files that appear under their names only when all of them are
// complete: every file is written to a hidden temporary in the target
// directory and renamed over its name at commit. Whatever has not been
// committed is removed when the object goes away.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace md_sample {

class StagedFiles {
public:
    explicit StagedFiles(std::string dir);
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // Starts a file that is written in pieces with append(); returns its handle.
    std::size_t open(const std::string& name);
    void append(std::size_t handle, const void* data, std::size_t bytes);
    // A file written in one go.
    void write(const std::string& name, const void* data, std::size_t bytes);
    // Closes every file and renames it to its name; throws on any error.
    void commit();

private:
    struct Entry {
        std::string name, tmp;
        std::FILE* fp = nullptr;
    };
    Entry& start(const std::string& name);
    void close(Entry& e);

    std::string dir_;
    std::string prefix_;
    std::vector<Entry> entries_;
    bool committed_ = false;
};

}  // namespace md_sample
