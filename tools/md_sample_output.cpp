/*
 * Stages each output under a hidden temporary name made of the directory, a prefix holding the
 * process id, and the file's name, then renames all of them at commit. write() creates, fills and
 * closes a file at once, while open() and append() let a caller fill one in pieces through its
 * index in entries_. commit() closes every entry before renaming any, and until it has finished
 * the destructor closes and deletes the temporaries.
 */
#include "md_sample_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace md_sample {

namespace {
[[noreturn]] void fail(const std::string& path, const char* what, int err) {
    throw std::runtime_error(path + ": " + what + ": " + std::strerror(err));
}
}  // namespace

StagedFiles::StagedFiles(std::string dir)
    : dir_(std::move(dir)), prefix_(".md_sample-" + std::to_string(::getpid()) + "-") {
    // The trailing slash lets start() and commit() join dir_ and a name directly; an empty dir_
    // stays empty, so the names are relative to the working directory.
    if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
}

StagedFiles::~StagedFiles() {
    if (committed_) return;
    for (auto& e : entries_) {
        if (e.fp) std::fclose(e.fp);
        std::remove(e.tmp.c_str());
    }
}

StagedFiles::Entry& StagedFiles::start(const std::string& name) {
    Entry e;
    e.name = name;
    e.tmp = dir_ + prefix_ + name;
    entries_.push_back(e);  // listed first, so that a failed open is cleaned up too
    // push_back may reallocate entries_, so the returned reference holds only until the next
    // start(); open() hands out an index instead.
    Entry& added = entries_.back();
    added.fp = std::fopen(added.tmp.c_str(), "wb");
    if (!added.fp) fail(added.tmp, "cannot create", errno);
    return added;
}

void StagedFiles::close(Entry& e) {
    if (!e.fp) return;
    const bool bad = std::ferror(e.fp) != 0;
    // errno is read before fclose, which may overwrite it.
    const int err = errno;
    const int rc = std::fclose(e.fp);
    e.fp = nullptr;
    if (bad || rc != 0) fail(e.tmp, "write failed", bad ? err : errno);
}

std::size_t StagedFiles::open(const std::string& name) {
    start(name);
    return entries_.size() - 1;
}

void StagedFiles::append(std::size_t handle, const void* data, std::size_t bytes) {
    Entry& e = entries_.at(handle);
    if (std::fwrite(data, 1, bytes, e.fp) != bytes) fail(e.tmp, "write failed", errno);
}

void StagedFiles::write(const std::string& name, const void* data, std::size_t bytes) {
    Entry& e = start(name);
    if (std::fwrite(data, 1, bytes, e.fp) != bytes) fail(e.tmp, "write failed", errno);
    close(e);
}

void StagedFiles::commit() {
    for (auto& e : entries_) close(e);
    for (auto& e : entries_) {
        const std::string path = dir_ + e.name;
        if (std::rename(e.tmp.c_str(), path.c_str()) != 0) fail(path, "cannot rename the finished file", errno);
        e.tmp.clear();
    }
    committed_ = true;
}

}  // namespace md_sample
