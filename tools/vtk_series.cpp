// Writes a series of VTK rectilinear-grid files (<name>.<step %08d>.vtr) with
// VTK's own writer: non-uniform point coordinates that differ on each axis and
// one cell array, "Scalar" or "Vector", whose values are closed formulas of the
// cell centre and the step (tools/README.md gives them), so that a reader of
// the files can be checked against the formulas.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkCellData.h>
#include <vtkNew.h>
#include <vtkRectilinearGrid.h>
#include <vtkXMLRectilinearGridWriter.h>

namespace {

// Printed for --help and after every error.
const char* usage =
    "usage: vtk_series OUTDIR [options]\n"
    "  --name NAME         series name (default vel)\n"
    "  --kind scalar|vector  array \"Scalar\" (1 value per cell) or \"Vector\" (3); default vector\n"
    "  --array NAME        write the array under this name instead (for broken inputs)\n"
    "  --mode MODE         default (appended, base64, zlib), ascii, binary (inline base64, zlib),\n"
    "                      raw (appended raw, uncompressed), raw-zlib (appended raw, zlib),\n"
    "                      base64 (appended base64, uncompressed); default: default\n"
    "  --type double|float value type of the array (default double)\n"
    "  --cells NX,NY,NZ    cells per axis (default 4,3,2)\n"
    "  --x X0,X1,...       explicit point coordinates of an axis (likewise --y, --z)\n"
    "  --steps FIRST,STEP,COUNT  output steps (default 0,50,3)\n";

// Splits a comma list into doubles; std::stod throws on an item with no leading number, which main
// reports with status 2.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::stod(item));
    return out;
}

// Point i of n + 1 along axis a: stretched differently on each axis so that
// an axis mix-up or a uniform-grid assumption shows.
double point(int axis, long i, long n) {
    const double s = static_cast<double>(i) / static_cast<double>(n);
    const double length[] = {2.0, 3.0, 5.0};
    const double stretch[] = {0.5, -0.3, 0.8};
    const double origin[] = {0.0, -1.0, 10.0};
    // s runs from 0 to 1, and s + k s(s - 1) equals s at both ends, so each axis spans origin to
    // origin + length and only the inner points move. Axis 0 with n = 4 and i = 2: s = 0.5 gives
    // 0.5 + 0.5 * 0.5 * -0.5 = 0.375, so x = 0.75, not 1.
    return origin[axis] + length[axis] * (s + stretch[axis] * s * (s - 1.0));
}

// The step term shifts every value by 0.001 per step, so files of one series differ from each
// other.
double scalar_value(double x, double y, double z, long step) { return 1.0 + x + 10.0 * y * y - 0.5 * z + 0.001 * step; }

std::vector<double> vector_value(double x, double y, double z, long step) {
    return {x * y + 0.01 * step, std::sin(y) - z, 3.0 * z - 0.002 * step * x};
}

// cells and steps are read as doubles and cast to long in run; axes[a], when given, replaces the
// generated points of axis a.
struct Options {
    std::string outdir, name = "vel", kind = "vector", array, mode = "default", type = "double";
    std::vector<double> cells{4, 3, 2};
    std::vector<double> axes[3];
    std::vector<double> steps{0, 50, 3};
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            // Unlike sample_cli, a missing value is a plain runtime_error, which main prints with
            // the usage and status 2.
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help") { std::cout << usage; std::exit(0); }
        else if (a == "--name") o.name = next();
        else if (a == "--kind") o.kind = next();
        else if (a == "--array") o.array = next();
        else if (a == "--mode") o.mode = next();
        else if (a == "--type") o.type = next();
        else if (a == "--cells") o.cells = numbers(next());
        else if (a == "--x") o.axes[0] = numbers(next());
        else if (a == "--y") o.axes[1] = numbers(next());
        else if (a == "--z") o.axes[2] = numbers(next());
        else if (a == "--steps") o.steps = numbers(next());
        else if (o.outdir.empty() && a.rfind("--", 0) != 0) o.outdir = a;
        else throw std::runtime_error("unknown argument " + a);
    }
    // --cells and --steps need exactly three numbers each, and this is checked even when --x, --y
    // and --z give every axis.
    if (o.outdir.empty() || o.cells.size() != 3 || o.steps.size() != 3) throw std::runtime_error("bad arguments");
    if (o.kind != "scalar" && o.kind != "vector") throw std::runtime_error("--kind is scalar or vector");
    return o;
}

// Both the coordinate arrays and the cell array use this type, so --type float changes both.
vtkSmartPointer<vtkDataArray> new_array(const std::string& type) {
    if (type == "float") return vtkSmartPointer<vtkFloatArray>::New();
    if (type == "double") return vtkSmartPointer<vtkDoubleArray>::New();
    throw std::runtime_error("--type is double or float");
}

// Each mode changes only the writer settings that differ from the defaults: raw-zlib turns off
// encoding and keeps compression, while base64 keeps encoding and turns off compression.
void set_mode(vtkXMLRectilinearGridWriter* w, const std::string& mode) {
    // The writer's defaults: appended, base64 encoded, zlib compressed.
    if (mode == "default") return;
    if (mode == "ascii") w->SetDataModeToAscii();
    else if (mode == "binary") w->SetDataModeToBinary();
    else if (mode == "raw") { w->EncodeAppendedDataOff(); w->SetCompressorTypeToNone(); }
    else if (mode == "raw-zlib") w->EncodeAppendedDataOff();
    else if (mode == "base64") w->SetCompressorTypeToNone();
    else throw std::runtime_error("unknown --mode " + mode);
}

int run(const Options& o) {
    vtkNew<vtkRectilinearGrid> grid;
    long n[3];
    std::vector<double> centres[3];
    for (int a = 0; a < 3; ++a) {
        // Explicit coordinates take precedence. n[a] counts cells, one fewer than points, so --x
        // 0,1,3 gives 2 cells along x whatever --cells says.
        std::vector<double> pts = o.axes[a];
        if (pts.empty()) {
            const long cells = static_cast<long>(o.cells[a]);
            for (long i = 0; i <= cells; ++i) pts.push_back(point(a, i, cells));
        }
        n[a] = static_cast<long>(pts.size()) - 1;
        auto coords = new_array(o.type);
        // Named, so that the files are the same on every run.
        coords->SetName(std::string(1, static_cast<char>('x' + a)).append("_coordinates").c_str());
        for (double p : pts) coords->InsertNextTuple1(p);
        if (a == 0) grid->SetXCoordinates(coords);
        if (a == 1) grid->SetYCoordinates(coords);
        if (a == 2) grid->SetZCoordinates(coords);
        // Cell centres are the midpoints of adjacent points; the formulas are evaluated at these,
        // not at the points.
        for (long i = 0; i < n[a]; ++i) centres[a].push_back(0.5 * (pts[i] + pts[i + 1]));
    }
    // Dimensions count points, not cells: the default 4 x 3 x 2 cells give 5 x 4 x 3.
    grid->SetDimensions(static_cast<int>(n[0] + 1), static_cast<int>(n[1] + 1), static_cast<int>(n[2] + 1));
    const bool vector = o.kind == "vector";
    const std::string array_name = o.array.empty() ? (vector ? "Vector" : "Scalar") : o.array;
    for (long s = 0; s < static_cast<long>(o.steps[2]); ++s) {
        // The defaults 0,50,3 give steps 0, 50 and 100; the step both names the file and enters
        // the formulas.
        const long step = static_cast<long>(o.steps[0] + s * o.steps[1]);
        auto values = new_array(o.type);
        values->SetName(array_name.c_str());
        values->SetNumberOfComponents(vector ? 3 : 1);
        // Cell order: x fastest, then y, then z.
        for (long k = 0; k < n[2]; ++k)
            for (long j = 0; j < n[1]; ++j)
                for (long i = 0; i < n[0]; ++i) {
                    const double x = centres[0][i], y = centres[1][j], z = centres[2][k];
                    if (vector) values->InsertNextTuple(vector_value(x, y, z, step).data());
                    else values->InsertNextTuple1(scalar_value(x, y, z, step));
                }
        // The grid is reused across steps, so the previous step's array is cleared before the new
        // one is added.
        grid->GetCellData()->Initialize();
        grid->GetCellData()->AddArray(values);
        char file[64];
        // Step 50 with the default name gives "vel.00000050.vtr".
        std::snprintf(file, sizeof file, ".%08ld.vtr", step);
        vtkNew<vtkXMLRectilinearGridWriter> writer;
        writer->SetInputData(grid);
        set_mode(writer, o.mode);
        writer->SetFileName((o.outdir + "/" + o.name + file).c_str());
        if (!writer->Write()) throw std::runtime_error("cannot write " + o.outdir + "/" + o.name + file);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "vtk_series: " << e.what() << "\n" << usage;
        // Every failure, write failures included, gives status 2 followed by the usage.
        return 2;
    }
}
