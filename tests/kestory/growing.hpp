#pragma once
// A run that is still writing: a writer thread produces outputs piece by piece
// while the test's reader looks at the directory again and again. After every
// piece the writer waits until the reader has made two more looks, so a look
// that starts after the piece sees it half done, however loaded the machine
// is; a reader that stops looking only slows the writer down (bounded wait).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "testdirs.hpp"

namespace qvtest {

class GrowingRun {
public:
    // write_piece(output, piece): writes piece `piece` of output `output`.
    GrowingRun(long outputs, long pieces, std::function<void(long output, long piece)> write_piece)
        : writer_([this, outputs, pieces, write_piece = std::move(write_piece)] {
              try {
                  for (long o = 0; o < outputs && !stop_; ++o) {
                      for (long p = 0; p < pieces; ++p) {
                          if (p == pieces - 1) finishing_ = o + 1;
                          write_piece(o, p);
                          if (p == pieces - 1) completed_ = o + 1;
                          wait_for_looks();
                      }
                  }
              } catch (...) {
                  failure_ = std::current_exception();
              }
              running_ = false;
          }) {}
    ~GrowingRun() {
        stop_ = true;
        if (writer_.joinable()) writer_.join();
    }
    GrowingRun(const GrowingRun&) = delete;
    GrowingRun& operator=(const GrowingRun&) = delete;

    bool running() const { return running_; }
    // Outputs whose every piece is written.
    long completed() const { return completed_; }
    // Outputs written, or with their last piece being written: while that piece
    // is on its way a reader may see the output whole before completed() says so.
    long finishing() const { return finishing_; }
    // The reader finished one look.
    void looked() { ++looks_; }
    // The writer stops after the piece it is writing.
    void abandon() { stop_ = true; }
    // Waits for the writer and passes on what it threw.
    void finish() {
        if (writer_.joinable()) writer_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void wait_for_looks() {
        const long target = looks_ + 2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (looks_ < target && !stop_ && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }

    std::atomic<long> looks_{0};
    std::atomic<long> completed_{0};
    std::atomic<long> finishing_{0};
    std::atomic<bool> running_{true};
    std::atomic<bool> stop_{false};
    std::exception_ptr failure_;
    std::thread writer_;  // last: starts once the members above exist
};

// Appends `bytes` to the file at `path` (created when absent) with one write per call.
inline void append_bytes(const std::string& path, const void* data, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path + " for appending");
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("write to " + path + " failed");
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Piece `piece` of `count` of a byte buffer, cut at uneven places (mid-value).
inline std::pair<std::size_t, std::size_t> piece_range(std::size_t size, long piece, long count) {
    auto cut = [&](long p) { return p <= 0 ? 0 : p >= count ? size : size * static_cast<std::size_t>(p) / static_cast<std::size_t>(count) + 3; };
    const std::size_t from = std::min(cut(piece), size), to = std::min(cut(piece + 1), size);
    return {from, to - from};
}

// A recognisable value for element e (file order) of record rec: never zero,
// and it names both record and place.
inline double stamp(long rec, long e) { return 1.0 + static_cast<double>(e) + 1000.0 * static_cast<double>(rec); }

// The x profile at bin i of stamped records first..last: the mean over y, z and the records.
inline double stamped_x_profile(const MDLayout& m, long i, long first, long last) {
    double sum = 0;
    long n = 0;
    for (long rec = first; rec <= last; ++rec)
        for (long k = 0; k < m.nz; ++k)
            for (long j = 0; j < m.ny; ++j, ++n) sum += stamp(rec, i + m.nx * (j + m.ny * k));
    return sum / static_cast<double>(n);
}

}  // namespace qvtest
