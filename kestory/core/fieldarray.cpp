#include "kestory/core/fieldarray.hpp"

#include <sys/mman.h>
#include <xtensor/xview.hpp>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

namespace {
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t big_array = std::size_t{4} << 20;
constexpr std::size_t cache_limit = std::size_t{512} << 20;

std::size_t rounded_size(std::size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

// Under AddressSanitizer (the fuzz builds) big blocks come from its allocator
// and none is kept, so that it sees every overrun, use after free and
// oversized request.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Big blocks are mapped on their own, aligned to a huge page, so that any
// huge-page-sized piece of one can be unmapped alone.
void* map_block(std::size_t size) {
    if constexpr (sanitized) {
        if (void* p = std::aligned_alloc(huge_page, size)) return p;
        throw std::bad_alloc();
    }
    const std::size_t span = size + huge_page;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start) munmap(raw, aligned - start);
    if (start + span > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), start + span - aligned - size);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, size, MADV_HUGEPAGE);  // a hint: without huge pages the memory works all the same
    return p;
}

void unmap_block(void* p, std::size_t size) noexcept {
    if constexpr (sanitized) std::free(p);
    else munmap(p, size);
}

// Freed big blocks kept for reuse: streaming reductions allocate blocks of the
// same few sizes chunk after chunk, a reader one text buffer per file, and
// memory fresh from the kernel costs a page fault and a clearing per page on
// first touch. A request takes a block of its (rounded) size, else the front
// of the smallest larger one, whose tail stays kept: a block's size is always
// the one its user frees.
class BlockCache {
public:
    void* take(std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto best = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->second < size) continue;
            if (best == blocks_.end() || it->second < best->second) best = it;
            if (it->second == size) break;
        }
        if (best == blocks_.end()) return nullptr;
        const auto [p, held] = *best;
        held_ -= held;
        blocks_.erase(best);
        if (held > size) {
            blocks_.emplace_back(static_cast<char*>(p) + size, held - size);
            held_ += held - size;
        }
        return p;
    }
    // Keeps the block if there is room; false when the caller must unmap it.
    bool keep(void* p, std::size_t size) {
        if (sanitized || size > cache_limit) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        while (held_ + size > cache_limit && !blocks_.empty()) {  // the oldest go first
            unmap_block(blocks_.front().first, blocks_.front().second);
            held_ -= blocks_.front().second;
            blocks_.erase(blocks_.begin());
        }
        blocks_.emplace_back(p, size);
        held_ += size;
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<void*, std::size_t>> blocks_;
    std::size_t held_ = 0;
};

BlockCache& block_cache() {
    static BlockCache* cache = new BlockCache;  // never destroyed: arrays may outlive static destruction
    return *cache;
}
}  // namespace

void* allocate_bytes(std::size_t bytes) {
    if (bytes < big_array) {
        if (void* p = std::malloc(std::max<std::size_t>(bytes, 1))) return p;
        throw std::bad_alloc();
    }
    const std::size_t size = rounded_size(bytes);
    if (void* p = block_cache().take(size)) return p;
    return map_block(size);
}

void release_bytes(void* p, std::size_t bytes) noexcept {
    if (bytes < big_array) {
        std::free(p);
        return;
    }
    const std::size_t size = rounded_size(bytes);
    if (!block_cache().keep(p, size)) unmap_block(p, size);
}

MissingRec parse_missingrec(std::string_view text) {
    if (text == "raise") return MissingRec::raise;
    if (text == "returnzeros") return MissingRec::returnzeros;
    if (text == "skip") return MissingRec::skip;
    throw FormatError("missingrec must be \"raise\", \"returnzeros\" or \"skip\", not \"" +
                      std::string(text) + "\"");
}

std::string to_string(MissingRec mode) {
    switch (mode) {
        case MissingRec::raise: return "raise";
        case MissingRec::returnzeros: return "returnzeros";
        case MissingRec::skip: return "skip";
    }
    return "raise";
}

void check_binrange(const BinRange& range, std::size_t axis, std::size_t nbins) {
    auto [low, high] = range;
    if (low < 0 || high <= low || static_cast<std::size_t>(high) > nbins) {
        throw FormatError("bin limits (" + std::to_string(low) + ", " + std::to_string(high) +
                          ") do not fit axis " + std::to_string(axis) + " of " +
                          std::to_string(nbins) + " bins");
    }
}

FieldArray trim_binlimits(const BinLimits& limits, const FieldArray& data) {
    std::array<std::size_t, 3> lo{0, 0, 0};
    std::array<std::size_t, 3> hi{data.shape(0), data.shape(1), data.shape(2)};
    for (std::size_t a = 0; a < 3; ++a) {
        if (!limits[a]) continue;
        check_binrange(*limits[a], a, data.shape(a));
        lo[a] = static_cast<std::size_t>(limits[a]->first);
        hi[a] = static_cast<std::size_t>(limits[a]->second);
    }
    const std::size_t nx = data.shape(0), ny = data.shape(1), nz = data.shape(2);
    const std::size_t blocks = data.shape(3) * data.shape(4);
    FieldArray out = field_zeros(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], data.shape(3), data.shape(4));
    double* dst = out.data();
    for (std::size_t b = 0; b < blocks; ++b) {  // copy x-runs of every (record, component) block
        for (std::size_t k = lo[2]; k < hi[2]; ++k) {
            for (std::size_t j = lo[1]; j < hi[1]; ++j) {
                const double* src = data.data() + ((b * nz + k) * ny + j) * nx;
                dst = std::copy(src + lo[0], src + hi[0], dst);
            }
        }
    }
    return out;
}

std::string shape_text(const FieldArray& data) { return shape_text({data.shape().begin(), data.shape().end()}); }

std::string limits_text(const BinLimits& limits) {
    std::string text = "[";
    for (int a = 0; a < 3; ++a) {
        const auto& l = limits[a];
        text += (a ? ", " : "") + (l ? "(" + std::to_string(l->first) + ", " + std::to_string(l->second) + ")" : std::string("None"));
    }
    return text + "]";
}

FieldArray trim_binlimits_verbose(const BinLimits& limits, const FieldArray& data, bool verbose) {
    if (verbose) {
        say("bindata.shape = " + shape_text(data));
        say("Extracting bins " + limits_text(limits) + " from " + shape_text(data) + " ");
    }
    FieldArray trimmed = trim_binlimits(limits, data);
    if (verbose) say("new bindata.shape = " + shape_text(trimmed));
    return trimmed;
}

std::string shape_text(const std::vector<std::size_t>& shape) {
    std::string s = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(shape[i]);
    }
    if (shape.size() == 1) s += ",";
    return s + ")";
}

}  // namespace kestory
