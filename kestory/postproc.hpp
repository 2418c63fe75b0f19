#pragma once
// Catalogues of results: each source's catalogue knows its marker files and
// builds a plot list (display name → field); `All_PostProc` tries every
// source in a fixed order and merges what they find.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestory/field.hpp"

namespace kestory {

// Display name → field, kept in insertion order. Setting an existing name
// replaces its field but keeps its place.
class PlotList {
public:
    using Entry = std::pair<std::string, std::shared_ptr<Field>>;

    void set(const std::string& key, std::shared_ptr<Field> field);
    bool contains(const std::string& key) const;
    // The field of `key`; std::out_of_range naming the key when absent.
    const std::shared_ptr<Field>& at(const std::string& key) const;
    std::vector<std::string> keys() const;
    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Adds `other`'s entries in its order, by the rule of `set`.
    void merge(const PlotList& other);

private:
    std::vector<Entry> entries_;
};

class PostProc {
public:
    virtual ~PostProc() = default;
    std::string resultsdir;
    PlotList plotlist;
    // The listing printed when the catalogue is found: names sorted, each with
    // its maxrec.
    std::string text() const;
};

// The sources in the order they are tried; later steps add theirs here.
struct SourceCatalogue {
    std::string name;
    std::function<std::unique_ptr<PostProc>(const std::string& fdir)> build;
};
const std::vector<SourceCatalogue>& source_catalogues();

class All_PostProc {
public:
    explicit All_PostProc(const std::string& fdir);
    PlotList plotlist;
    // The listings of the catalogues that found something, in order.
    std::vector<std::string> listings;
    std::string text() const;
};

}  // namespace kestory
