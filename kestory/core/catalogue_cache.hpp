#pragma once
// A catalogue builds dozens of fields on one directory, and each would parse
// the same header and list the same directory. While a CatalogueScope is
// alive, those reads happen once and are shared; outside one, every call
// goes to the disk as usual.
#include <map>
#include <string>
#include <vector>

namespace kestory {

class CatalogueScope {
public:
    CatalogueScope();
    ~CatalogueScope();
    CatalogueScope(const CatalogueScope&) = delete;
    CatalogueScope& operator=(const CatalogueScope&) = delete;

private:
    bool outermost_;
};

// Names in a directory (cached inside a scope).
const std::vector<std::string>& directory_names(const std::string& dir);
// A parsed header file's name → value map, if one was cached for `path`.
const std::map<std::string, std::string>* cached_header(const std::string& path);
void cache_header(const std::string& path, const std::map<std::string, std::string>& values);

}  // namespace kestory
