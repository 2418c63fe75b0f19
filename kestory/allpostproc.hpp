#pragma once
// The results detection: every source's catalogue, tried in a fixed order,
// their plot lists merged. This file and its .cpp are the only ones that know
// every source.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestory/core/postproc.hpp"

// The source table, one row per source in the order the detection tries them:
// coupled runs, MD, LAMMPS, CFD solver, channelflow, serial Couette, OpenFOAM,
// VTK (each joins at its place when it is added). X(folder, catalogue): the
// folder under kestory/ and python/ that holds the source, and its catalogue
// class. The build, the Python module and the detection all read this table;
// a row is one line of the form `X(folder, Class)`.
#define KESTORY_SOURCES(X) \
    X(coupled, KOV_PostProc) \
    X(md, MD_PostProc) \
    X(lammps, LAMMPS_PostProc) \
    X(cfd, CFD_PostProc) \
    X(channelflow, channelflow_PostProc) \
    X(serial_cfd, Serial_CFD_PostProc) \
    X(openfoam, OpenFOAM_PostProc) \
    X(vtk, VTK_PostProc)

namespace kestory {

struct SourceCatalogue {
    std::string name;
    std::function<std::unique_ptr<PostProc>(const std::string& fdir)> build;
};
// The rows of the table, in order.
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
