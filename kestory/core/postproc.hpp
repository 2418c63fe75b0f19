#pragma once
// The catalogue base: each source's catalogue knows its marker files and
// builds a plot list (display name → field).
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestory/core/field.hpp"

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

// One row of a catalogue's table: the display name and how its field is
// built on a results directory.
struct CatalogueEntry {
    std::string key;
    std::function<std::shared_ptr<Field>(const std::string& fdir)> build;
};

template <class F>
CatalogueEntry catalogue_entry(std::string key) {
    return {std::move(key), [](const std::string& fdir) { return std::make_shared<F>(fdir); }};
}

// Builds the rows on `fdir` into `plotlist`, in table order. A row whose
// field throws `Tolerated` is left out, and the text of the last such error
// is returned (empty when none failed); any other error goes to the caller.
template <class Tolerated>
std::string add_catalogue_entries(PlotList& plotlist, const std::string& fdir,
                                  const std::vector<CatalogueEntry>& rows) {
    std::string last_error;
    for (const CatalogueEntry& row : rows) {
        try {
            plotlist.set(row.key, row.build(fdir));
        } catch (const Tolerated& e) {
            last_error = e.what();
        }
    }
    return last_error;
}

class PostProc {
public:
    virtual ~PostProc() = default;
    std::string resultsdir;
    PlotList plotlist;
    // The listing printed when the catalogue is found: names sorted, each with
    // its maxrec.
    std::string text() const;
};

}  // namespace kestory
