/*
 * Keeps one cache of directory listings and parsed headers for the whole process, not per thread.
 * The cache exists only while the outermost CatalogueScope lives; nested scopes reuse it, and only
 * the outermost creates and drops it. With no scope active, listings come from the disk on every
 * call, and header lookups neither find nor store anything.
 */
#include "kestory/core/catalogue_cache.hpp"

#include <memory>

#include "kestory/core/fileio.hpp"

namespace kestory {
namespace {
struct Cache {
    std::map<std::string, std::vector<std::string>> listings;
    std::map<std::string, std::map<std::string, std::string>> headers;
};
std::unique_ptr<Cache>& active() {
    static std::unique_ptr<Cache> cache;
    return cache;
}
}  // namespace

// Only the scope that finds no cache owns it, so the inner scopes of nested catalogues neither
// replace nor drop the shared one.
CatalogueScope::CatalogueScope() : outermost_(!active()) {
    if (outermost_) active() = std::make_unique<Cache>();
}

CatalogueScope::~CatalogueScope() {
    if (outermost_) active().reset();
}

const std::vector<std::string>& directory_names(const std::string& dir) {
    // Without a scope the listing goes into a per-thread buffer so that a reference can still be
    // returned; the next uncached call on the same thread overwrites it.
    thread_local std::vector<std::string> uncached;
    if (!active()) {
        uncached = list_directory(dir);
        return uncached;
    }
    auto& listings = active()->listings;
    auto it = listings.find(dir);
    if (it == listings.end()) it = listings.emplace(dir, list_directory(dir)).first;
    return it->second;
}

const std::map<std::string, std::string>* cached_header(const std::string& path) {
    if (!active()) return nullptr;
    auto it = active()->headers.find(path);
    return it == active()->headers.end() ? nullptr : &it->second;
}

void cache_header(const std::string& path, const std::map<std::string, std::string>& values) {
    if (active()) active()->headers[path] = values;
}

}  // namespace kestory
