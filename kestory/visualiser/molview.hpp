#pragma once
// The 3-D molecule view: one marker per molecule of the shown record, coloured
// by a scheme and sized by type, bonds of polymer chains as segments and the
// surface grid as one line, seen from above. It holds no data of its own: the
// visualiser panel hands it one record at a time.
#include <wx/panel.h>

#include <array>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestory/molecules/molreader.hpp"

namespace kestory::visualiser {

class VtkCanvas;

// Red, green, blue, opacity in 0 ... 1, one per molecule.
using MolColours = std::vector<std::array<float, 4>>;
// Marker sizes in pixels, one per molecule.
using MolSizes = std::vector<float>;
// Points of the surface line, in drawing order.
using GridPoints = std::vector<std::array<double, 3>>;

// Above this many molecules markers lose their edges and shrink, so that large
// systems stay drawable.
constexpr std::size_t detailed_style_limit = 100000;

// The plot panel's colour map (reversed red-yellow-blue) at t in 0 ... 1, opaque.
std::array<float, 4> mol_colour_map(double t);
// (v - min) / (max - min) for each value; all 0 when the values are all equal.
std::vector<double> unit_scaled(const std::vector<double>& values);

// Colours of the reader's scheme labels()[component]; white for schemes it cannot colour.
MolColours get_mol_colours(MoleculeReader& reader, int component);
// scalefact times the factor of each molecule's type (1 for types not in the table).
MolSizes get_mol_sizes(MoleculeReader& reader, double scalefact = 5);

// What the visualiser panel draws through: the 3-D view, or a placeholder
// where 3-D rendering is not available.
class MolView : public wxPanel {
public:
    explicit MolView(wxWindow* parent) : wxPanel(parent) {}
    bool plotexists = false;
    // `grid` may be null (no surface grid).
    virtual void CreatePlot(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes,
                            const BondPairs& connect, const GridPoints* grid) = 0;
    // New data for the existing scene; the camera stays where it is.
    virtual void set_data(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes,
                          const BondPairs& connect, const GridPoints* grid) = 0;

    // Whether 3-D rendering works here (tests replace it); checked once per view made.
    static std::function<bool()> renderer_available;
};

// The 3-D view, or the placeholder when rendering is not available.
MolView* make_mol_view(wxWindow* parent);

class MolViewPanel : public MolView {
public:
    explicit MolViewPanel(wxWindow* parent);
    ~MolViewPanel() override;

    void CreatePlot(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes, const BondPairs& connect,
                    const GridPoints* grid) override;
    void set_data(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes, const BondPairs& connect,
                  const GridPoints* grid) override;

    VtkCanvas* canvas = nullptr;
    // The drawn scene, for tests: markers, whether they carry edges, bond segments, grid points.
    std::size_t marker_count() const;
    bool detailed_style() const;
    std::size_t segment_count() const;
    std::size_t grid_point_count() const;

private:
    struct Scene;
    std::unique_ptr<Scene> scene_;
    // The record's markers, bonds and grid into the scene, without drawing.
    void load(const FrameRef& data, const MolColours& cdata, const MolSizes& sizes, const BondPairs& connect,
              const GridPoints* grid);
};

// Takes the place of the 3-D view where it cannot render: draws nothing and says why, once.
class MolViewPlaceholder : public MolView {
public:
    explicit MolViewPlaceholder(wxWindow* parent);
    void CreatePlot(const FrameRef&, const MolColours&, const MolSizes&, const BondPairs&, const GridPoints*) override;
    void set_data(const FrameRef&, const MolColours&, const MolSizes&, const BondPairs&, const GridPoints*) override {}
};

// The records of one molecule file read so far: the shown one and a few
// neighbours, never the whole trajectory.
class FrameCache {
public:
    explicit FrameCache(std::shared_ptr<MoleculeReader> reader = nullptr, std::size_t keep = 4)
        : reader_(std::move(reader)), keep_(keep) {}
    // Positions [molecule, 3, 1] of record `rec`, read when not held.
    const Positions& frame(long rec);
    long reads() const { return reads_; }

private:
    std::shared_ptr<MoleculeReader> reader_;
    std::size_t keep_;
    std::list<std::pair<long, Positions>> held_;  // most recently used first
    long reads_ = 0;
};

}  // namespace kestory::visualiser
