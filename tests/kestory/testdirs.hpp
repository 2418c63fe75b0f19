#pragma once
// Test fixtures: temporary results directories with a "simulation_header" and
// binned record files whose values follow a given function of the indices.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kestory/core/messages.hpp"
#include "kestory/core/exceptions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtest {

// Collects the library's diagnostic lines for the lifetime of the object.
class MessageCapture {
public:
    MessageCapture() {
        kestory::set_message_sink([this](const std::string& line) { lines.push_back(line); });
    }
    ~MessageCapture() { kestory::set_message_sink({}); }
    bool saw(const std::string& line) const {
        for (const auto& l : lines) if (l == line) return true;
        return false;
    }
    std::vector<std::string> lines;
};

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvtestXXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl + "/";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct MDLayout {
    long nx = 1, ny = 1, nz = 1, nperbin = 1;
    double Lx = 1, Ly = 1, Lz = 1;
};

inline void write_header(const std::string& dir, const MDLayout& m, const std::string& extra = "") {
    write_text(dir + "simulation_header",
               "Simulation run on Date;  sim_date ; 20240101\n"
               "Averaging Bins in x ;  gnbins(1) ; " + std::to_string(m.nx) + "\n"
               "Averaging Bins in y ;  gnbins(2) ; " + std::to_string(m.ny) + "\n"
               "Averaging Bins in z ;  gnbins(3) ; " + std::to_string(m.nz) + "\n"
               "Domain in x ;  globaldomain(1)  ; " + std::to_string(m.Lx) + "\n"
               "Domain in y ;  globaldomain(2)  ; " + std::to_string(m.Ly) + "\n"
               "Domain in z ;  globaldomain(3)  ; " + std::to_string(m.Lz) + "\n" + extra);
}

using ValueFn = std::function<double(long i, long j, long k, long rec, long c)>;

// One record's values in file order: x fastest, then y, z, component.
template <class T>
std::vector<T> record_values(const MDLayout& m, long rec, const ValueFn& f) {
    std::vector<T> v;
    v.reserve(static_cast<std::size_t>(m.nx * m.ny * m.nz * m.nperbin));
    for (long c = 0; c < m.nperbin; ++c)
        for (long k = 0; k < m.nz; ++k)
            for (long j = 0; j < m.ny; ++j)
                for (long i = 0; i < m.nx; ++i) v.push_back(static_cast<T>(f(i, j, k, rec, c)));
    return v;
}

// Records 0 ... nrecs-1 in one file `fname`, or (per_record) one file per record.
template <class T = double>
void write_records(const std::string& dir, const std::string& fname, const MDLayout& m, long nrecs, const ValueFn& f,
                   bool per_record = false) {
    std::ofstream single;
    if (!per_record) single.open(dir + fname, std::ios::binary);
    for (long r = 0; r < nrecs; ++r) {
        auto v = record_values<T>(m, r, f);
        if (per_record) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%07ld", r);
            std::ofstream(dir + fname + suffix, std::ios::binary)
                .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
        } else {
            single.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
        }
    }
}

// Kinds of entry that exist yet cannot be read as a file (an unreadable file is no
// such kind for root, who reads it anyway).
inline const std::vector<std::string> unusable_kinds{"directory", "dangling link", "link loop"};

// Makes an entry of `kind` at `path`; returns the FileError text a read of it gives.
inline std::string make_unusable(const std::string& path, const std::string& kind) {
    if (kind == "directory") {
        std::filesystem::create_directory(path);
        return path + " is a directory, not a regular file";
    }
    if (kind == "dangling link") {
        std::filesystem::create_symlink("absent", path);
        return path + " is a dangling symbolic link: its target does not exist";
    }
    std::filesystem::create_symlink(std::filesystem::path(path).filename(), path);
    return path + " is a symbolic link loop";
}

// A FIFO at `path`: committed data cannot hold one.
inline void make_fifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path + " failed");
}

// The FileError text `read` throws for the FIFO at `fifo`, or a description of what it did
// instead. A read still blocked after the deadline is released by opening the FIFO's write
// end, so a regression fails the test instead of hanging the suite.
inline std::string file_error_reading_fifo(const std::string& fifo, const std::function<void()>& read) {
    std::promise<std::string> outcome;
    auto result = outcome.get_future();
    std::thread reader([&] {
        try {
            read();
            outcome.set_value("no error");
        } catch (const kestory::FileError& e) {
            outcome.set_value(e.what());
        } catch (const std::exception& e) {
            outcome.set_value(std::string("another error: ") + e.what());
        }
    });
    const bool blocked = result.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    if (blocked) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    return blocked ? "blocked on " + fifo : result.get();
}

}  // namespace qvtest
