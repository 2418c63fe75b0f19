// Time per record of a VTK series: VTK's own reader alone (file name in,
// grid and cell array out) against VTK_RawData::read of the same record
// (the library's checked read of the file, VTK's reader, the grid check and
// the array arranged as [x, y, z, record, component]). Run by vtk_read.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkRectilinearGrid.h>
#include <vtkXMLRectilinearGridReader.h>

#include "kestory/vtk/vtk_rawdata.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// VTK alone: the reader on the file name, the array fetched.
double vtk_alone(const std::vector<std::string>& files, const std::string& key) {
    double checksum = 0;
    const auto t0 = Clock::now();
    for (const auto& f : files) {
        vtkNew<vtkXMLRectilinearGridReader> reader;
        reader->SetFileName(f.c_str());
        reader->Update();
        vtkDataArray* a = reader->GetOutput()->GetCellData()->GetArray(key.c_str());
        checksum += a->GetComponent(a->GetNumberOfTuples() - 1, 0);
    }
    const double t = seconds_since(t0);
    if (checksum == 1e300) std::printf("%g\n", checksum);
    return t / static_cast<double>(files.size());
}

double library(kestory::VTK_RawData& raw) {
    double checksum = 0;
    const long n = static_cast<long>(raw.maxrec) + 1;
    const auto t0 = Clock::now();
    for (long r = 0; r < n; ++r) checksum += raw.read(r, r).data()[0];
    const double t = seconds_since(t0);
    if (checksum == 1e300) std::printf("%g\n", checksum);
    return t / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vtk_read DIR SERIES [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 3 ? std::stoi(argv[3]) : 3;
    kestory::VTK_RawData raw(argv[1], argv[2]);
    double best_vtk = 1e30, best_lib = 1e30;
    for (int i = 0; i < repeats; ++i) {
        best_vtk = std::min(best_vtk, vtk_alone(raw.filelist, raw.key));
        best_lib = std::min(best_lib, library(raw));
    }
    std::printf("{\"records\": %zu, \"vtk_alone\": %.6f, \"library\": %.6f}\n", raw.filelist.size(), best_vtk, best_lib);
}
