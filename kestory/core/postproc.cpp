/*
 * Keeps an ordered name-to-field list that the catalogues fill, and renders a catalogue's listing
 * from it. PlotList is a plain vector of pairs searched linearly, so lookups match names exactly
 * and order follows first insertion. text() sorts a copy of the entries and leaves that order
 * untouched.
 */
#include "kestory/core/postproc.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

// A repeated key overwrites in place, so both merge and a second set keep an entry's original
// position.
void PlotList::set(const std::string& key, std::shared_ptr<Field> field) {
    for (auto& e : entries_) {
        if (e.first == key) {
            e.second = std::move(field);
            return;
        }
    }
    entries_.emplace_back(key, std::move(field));
}

bool PlotList::contains(const std::string& key) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
}

const std::shared_ptr<Field>& PlotList::at(const std::string& key) const {
    for (const auto& e : entries_) if (e.first == key) return e.second;
    throw std::out_of_range("no field named \"" + key + "\" in the plot list");
}

std::vector<std::string> PlotList::keys() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

void PlotList::merge(const PlotList& other) {
    for (const auto& e : other.entries_) set(e.first, e.second);
}

namespace {
// Characters (not bytes) of UTF-8 text, as the listing's column widths count them.
std::size_t display_width(const std::string& s) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é", two bytes, counts
    // as one.
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Names longer than the width are returned whole, not cut.
std::string pad_right(const std::string& s, std::size_t width) {
    const std::size_t w = display_width(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}
}  // namespace

std::string PostProc::text() const {
    std::string out = "\nAvailable outputs in " + resultsdir + " include:\n\n";
    out += "\t" + std::string(9, ' ') + "field" + std::string(10, ' ') + "\t" + "   records\n";
    std::vector<PlotList::Entry> sorted = plotlist.entries();
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, field] : sorted) {
        char number[64];
        // %10f prints six decimals right-aligned in ten columns: a maxrec of 99 gives "
        // 99.000000".
        std::snprintf(number, sizeof number, "%10f", field->maxrec);
        out += "\t" + pad_right(key, 24) + "=\t" + number + ",\n";
    }
    return out;
}

}  // namespace kestory
