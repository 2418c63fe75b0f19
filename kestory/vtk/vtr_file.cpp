/*
 * Reads one .vtr file through VTK's XML rectilinear-grid reader and turns every VTK complaint into
 * a library exception. read_vtr first runs its own cheap checks: the file is present, not empty,
 * and no compressed array header claims more blocks than the file can hold. Then QuietVtk swaps in
 * a capturing output window and silences the logger, and a CheckedVtrReader runs on a stream from
 * the library's own open. The errors collected by the VtkMessages observer and the capturing
 * window decide failure. On success the grid's points are taken, and a requested cell array is
 * checked against the series' grid and scattered into the caller's planes.
 */
#include "kestory/vtk/vtr_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <istream>
#include <memory>

#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkSmartPointer.h>
#include <vtkRectilinearGrid.h>
#include <vtkXMLRectilinearGridReader.h>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/fileio.hpp"
#include "kestory/core/rawdata.hpp"

namespace kestory {

namespace {

// Keeps what VTK would have printed: an object with an observer on its error
// and warning events hands them to the observer instead of the output window.
class VtkMessages : public vtkCommand {
public:
    // vtkNew creates the object through this and releases it through VTK's reference counting.
    static VtkMessages* New() { return new VtkMessages; }
    // Both error and warning events arrive here, but only errors are kept, so a warning alone
    // never makes read_vtr fail; a null text is kept as an empty message so it still counts.
    void Execute(vtkObject*, unsigned long event, void* text) override {
        if (event == vtkCommand::ErrorEvent) errors.push_back(text ? static_cast<const char*>(text) : "");
    }
    std::vector<std::string> errors;
};

// VTK objects the reader makes inside (the decompressor, the XML elements)
// have no observer: their errors go to the log and the output window. For the
// length of one read both are kept from the terminal, and the output window's
// errors are kept for the exception.
class CapturingOutputWindow : public vtkOutputWindow {
public:
    static CapturingOutputWindow* New();
    vtkTypeMacro(CapturingOutputWindow, vtkOutputWindow);
    void DisplayText(const char*) override {}
    // Only error text is kept, for read_vtr to merge behind the observer's messages; every other
    // kind of text is dropped.
    void DisplayErrorText(const char* text) override { errors.push_back(text ? text : ""); }
    void DisplayWarningText(const char*) override {}
    void DisplayGenericWarningText(const char*) override {}
    void DisplayDebugText(const char*) override {}
    std::vector<std::string> errors;
};
vtkStandardNewMacro(CapturingOutputWindow);

// Both settings it changes are process-wide, so while it lives, messages from any VTK code are
// captured too; the destructor puts them back, also when read_vtr throws.
class QuietVtk {
public:
    // The previous window is held by a smart pointer so it stays alive while replaced and can be
    // put back.
    QuietVtk() : previous_(vtkOutputWindow::GetInstance()), verbosity_(vtkLogger::GetCurrentVerbosityCutoff()) {
        vtkOutputWindow::SetInstance(window);
        vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    }
    // The body runs before members are destroyed, so `window` is released only after the previous
    // instance is back in place.
    ~QuietVtk() {
        vtkLogger::SetStderrVerbosity(verbosity_);
        vtkOutputWindow::SetInstance(previous_);
    }
    // A copy would restore the saved settings twice.
    QuietVtk(const QuietVtk&) = delete;
    QuietVtk& operator=(const QuietVtk&) = delete;
    vtkNew<CapturingOutputWindow> window;

private:
    vtkSmartPointer<vtkOutputWindow> previous_;
    vtkLogger::Verbosity verbosity_;
};

// "ERROR: In <source file>, line N\n<class> (0x...): what\n\n" → "what".
std::string plain(std::string message) {
    if (message.rfind("ERROR: In ", 0) == 0) {
        if (const auto eol = message.find('\n'); eol != std::string::npos) message.erase(0, eol + 1);
    }
    // When " (0x" is absent, find gives npos, which is never below p, so a message without an
    // object address keeps its text.
    if (const auto p = message.find("): "); p != std::string::npos && message.find(" (0x") < p) message.erase(0, p + 3);
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return message;
}

// --- the block counts of compressed arrays ------------------------------------------------

// VTK sets aside room for as many blocks as a compressed array's header
// claims before it reads them: a corrupt count makes a file of a few bytes
// cost gigabytes and a minute. Each count is checked against the file first.

std::optional<std::string> attribute(std::string_view element, std::string_view name) {
    // The blank before the name keeps "offset" from matching the end of a longer name such as
    // "xoffset"; the value is returned as written, with no entity decoding, and nothing when its
    // closing quote is missing.
    const std::string key = " " + std::string(name) + "=\"";
    const auto at = element.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + key.size();
    const auto end = element.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(element.substr(start, end - start));
}

// The element that begins at `at` (up to its ">").
std::string_view element_at(std::string_view text, std::size_t at) {
    // The '>' is never included, so text[at + result.size()] is the '>' when there is one; without
    // one the rest of the text is taken.
    const auto end = text.find('>', at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The little-endian word of `bytes` bytes that base64 text begins with.
std::optional<std::uint64_t> base64_word(std::string_view text, std::size_t bytes) {
    // Padding "=", blanks and line breaks are not in this alphabet, so meeting one before `bytes`
    // bytes are decoded gives nothing.
    static constexpr std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        // Checked before each character, so decoding stops once the word is whole: 4 bytes need 6
        // characters, 8 bytes need 11, both within the 16 bytes check_block_count reads.
        if (out.size() >= bytes) break;
        const auto d = digits.find(c);
        if (d == std::string_view::npos) return std::nullopt;
        // `bits` never exceeds 12 after a step, so keeping 24 bits loses no pending bit and cannot
        // overflow.
        acc = ((acc << 6) | static_cast<std::uint32_t>(d)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xff));
        }
    }
    if (out.size() < bytes) return std::nullopt;
    std::uint64_t word = 0;
    // Little-endian: the last decoded byte is most significant; e.g. "AQAAAA" gives the bytes 01
    // 00 00 00, the word 1.
    for (std::size_t i = bytes; i-- > 0;) word = (word << 8) | out[i];
    return word;
}

// How a compressed array's header is stored: the width of its words and whether it is base64 text.
struct CompressedLayout {
    std::size_t header_bytes = 4;  // UInt32 or UInt64 words
    bool base64 = false;
};

// Throws when the header at `at` claims more blocks than the rest of the file can hold.
void check_block_count(const InputFile& file, std::uint64_t at, const CompressedLayout& layout) {
    const std::uint64_t size = file.size();
    if (at >= size) return;  // VTK says what is wrong
    // One raw 8-byte word or the 11 base64 characters of one fit in 16 bytes.
    std::string word(std::min<std::uint64_t>(size - at, 16), '\0');
    file.read_at(word.data(), word.size(), at);
    std::optional<std::uint64_t> blocks;
    if (layout.base64) {
        blocks = base64_word(word, layout.header_bytes);
    } else if (word.size() >= layout.header_bytes) {
        std::uint64_t w = 0;
        for (std::size_t i = layout.header_bytes; i-- > 0;) w = (w << 8) | static_cast<unsigned char>(word[i]);
        blocks = w;
    }
    if (!blocks) return;
    // A VTK compressed header is the block count, the block size, the last block's size and one
    // compressed size per block: (3 + blocks) words. long double keeps a huge count from
    // overflowing; e.g. 4-byte words and 1,000,000,000 blocks need 4,000,000,012 bytes, so a small
    // file throws.
    const long double header = (3.0L + static_cast<long double>(*blocks)) * static_cast<long double>(layout.header_bytes);
    // Base64 takes four characters for every three bytes.
    const long double stored = layout.base64 ? header * 4 / 3 : header;
    if (stored <= static_cast<long double>(size - at)) return;
    throw FormatError(file.path() + ": the compressed array at byte " + std::to_string(at) + " claims " +
                      std::to_string(*blocks) + " blocks, more than the file holds");
}

// The arrays described in the first 64 KiB (all of them, but for the later
// arrays of a big file of inline data).
void check_block_counts(const InputFile& file) {
    // Only this head is searched for elements; the headers they point to are read from the file
    // wherever they lie.
    std::string head(std::min<std::uint64_t>(file.size(), std::uint64_t{1} << 16), '\0');
    file.read_at(head.data(), head.size(), 0);
    const std::string_view text = head;
    const auto root = text.find("<VTKFile");
    if (root == std::string_view::npos) return;
    const std::string_view vtkfile = element_at(text, root);
    // Without a compressor attribute no array has a block header.
    if (!attribute(vtkfile, "compressor")) return;
    CompressedLayout layout;
    // Any header_type other than UInt64, or none, keeps 4-byte words.
    if (attribute(vtkfile, "header_type") == std::optional<std::string>("UInt64")) layout.header_bytes = 8;
    const auto appended = text.find("<AppendedData");
    // Appended offsets count from the byte after this '_'; e.g. with the '_' at byte 500 and
    // offset="1024" the header is at byte 1525.
    const auto data_mark = appended == std::string_view::npos ? appended : text.find('_', appended);
    const bool base64_appended =
        appended != std::string_view::npos && attribute(element_at(text, appended), "encoding") == std::optional<std::string>("base64");
    // Only arrays described before the appended section are visited; without one, appended is npos
    // and every DataArray in the head is.
    for (auto at = text.find("<DataArray"); at != std::string_view::npos && at < appended; at = text.find("<DataArray", at + 1)) {
        const std::string_view array = element_at(text, at);
        const auto format = attribute(array, "format");
        if (format == std::optional<std::string>("binary")) {
            // Inline binary data is always base64 and begins after the element's '>' and any
            // whitespace.
            const auto start = text.find_first_not_of(" \t\r\n", at + array.size() + 1);
            if (start != std::string_view::npos) check_block_count(file, start, {layout.header_bytes, true});
            continue;
        }
        const auto offset = attribute(array, "offset");
        // ascii and other formats are passed over; an offset of 1 to 18 digits keeps std::stoull
        // from throwing and the sum from overflowing.
        if (format != std::optional<std::string>("appended") || data_mark == std::string_view::npos || !offset ||
            offset->empty() || offset->size() > 18 || offset->find_first_not_of("0123456789") != std::string::npos)
            continue;  // VTK says what is wrong
        check_block_count(file, data_mark + 1 + std::stoull(*offset), {layout.header_bytes, base64_appended});
    }
}

// Absent, empty or not a regular file: said before VTK is asked.
void check_file(const std::string& path) {
    const auto file = InputFile::open_if_present(path);  // refuses FIFOs and devices
    if (!file) throw FileNotFound(path + ": no such file");
    if (file->size() == 0) throw FormatError(path + ": empty file, not a VTK rectilinear grid");
    check_block_counts(*file);
}

// VTK's reader on a stream of the library's checked open instead of its own
// (a FIFO put in the file's place meanwhile is refused, not waited on).
class CheckedVtrReader : public vtkXMLRectilinearGridReader {
public:
    static CheckedVtrReader* New();
    vtkTypeMacro(CheckedVtrReader, vtkXMLRectilinearGridReader);

protected:
    // Failures become VTK errors that read_vtr's observers collect, and returning 0 stops the
    // read.
    int OpenStream() override {
        try {
            stream_ = open_input_stream(this->GetFileName());
        } catch (const std::exception& e) {
            vtkErrorMacro(<< e.what());
            return 0;
        }
        if (!stream_) {
            vtkErrorMacro(<< "cannot open " << this->GetFileName());
            return 0;
        }
        // Given a stream, VTK reads it rather than opening the file.
        this->Stream = stream_.get();
        return this->Superclass::OpenStream();
    }
    void CloseStream() override {
        // The base class closes first as it may still use Stream; Stream is cleared before its
        // stream is freed, so the reader never holds a dangling pointer.
        this->Superclass::CloseStream();
        this->Stream = nullptr;
        stream_.reset();
    }

private:
    std::unique_ptr<std::istream> stream_;
};
vtkStandardNewMacro(CheckedVtrReader);

// Any axis other than 0 and 1 is taken as z.
vtkDataArray* axis_coordinates(vtkRectilinearGrid* grid, int axis) {
    if (axis == 0) return grid->GetXCoordinates();
    if (axis == 1) return grid->GetYCoordinates();
    return grid->GetZCoordinates();
}

const char* axis_name(std::size_t axis) { return axis == 0 ? "x" : axis == 1 ? "y" : "z"; }

VtrPoints points_of(vtkRectilinearGrid* grid, const std::string& path) {
    // Each axis needs a one-component coordinate array as long as the grid's extent and at least
    // two points; e.g. dimensions 5 x 3 x 2 give 4 x 2 x 1 cells.
    int dims[3];
    grid->GetDimensions(dims);
    VtrPoints points;
    for (int a = 0; a < 3; ++a) {
        vtkDataArray* c = axis_coordinates(grid, a);
        if (!c || c->GetNumberOfComponents() != 1 || c->GetNumberOfTuples() != dims[a]) {
            throw FormatError(path + ": the " + axis_name(a) + " coordinates do not match the grid's extent");
        }
        if (dims[a] < 2) {
            throw FormatError(path + ": " + std::to_string(dims[a]) + " point along " + axis_name(a) +
                              "; a grid of cells needs at least two along each axis");
        }
        // GetComponent gives doubles whatever type the file stores.
        for (vtkIdType i = 0; i < dims[a]; ++i) points[a].push_back(c->GetComponent(i, 0));
    }
    return points;
}

std::string cells_text(const VtrPoints& p) {
    return std::to_string(p[0].size() - 1) + " x " + std::to_string(p[1].size() - 1) + " x " + std::to_string(p[2].size() - 1);
}

// Rounding aside, the same points: a grid that differs would shift the values.
void check_same_grid(const VtrPoints& found, const VtrPoints& expected, const std::string& path) {
    // Sizes are compared first, so `expected` then has as many points per axis as `found`, at
    // least two when found comes from points_of, and front() and back() are valid.
    for (std::size_t a = 0; a < 3; ++a) {
        if (found[a].size() != expected[a].size()) {
            throw FormatError(path + ": its grid of " + cells_text(found) + " cells differs from the series' " +
                              cells_text(expected) + " (the series' first file)");
        }
        // The tolerance is relative to the axis' ends: 0 to 10 gives a scale of 10 and a tolerance
        // of 1e-8; an axis with both ends at 0 is compared exactly.
        const double scale = std::abs(expected[a].front()) + std::abs(expected[a].back());
        for (std::size_t i = 0; i < found[a].size(); ++i) {
            if (std::abs(found[a][i] - expected[a][i]) <= 1e-9 * scale) continue;
            throw FormatError(path + ": its " + axis_name(a) + " point " + std::to_string(i) + " is at " +
                              repr_double(found[a][i]) + ", the series' first file has it at " +
                              repr_double(expected[a][i]));
        }
    }
}

template <class T>
void scatter(const T* values, std::size_t ncells, const std::vector<double*>& planes) {
    // `values` holds ncells tuples of interleaved components; each plane needs room for ncells
    // values.
    const std::size_t nc = planes.size();
    if (nc == 1) {
        std::copy(values, values + ncells, planes[0]);
        return;
    }
    // Component c of tuple t sits at t * nc + c; with nc = 3, tuple 2 is read from indices 6, 7
    // and 8.
    for (std::size_t t = 0; t < ncells; ++t)
        for (std::size_t c = 0; c < nc; ++c) planes[c][t] = static_cast<double>(values[t * nc + c]);
}

void copy_array(vtkRectilinearGrid* grid, const VtrArrayRequest& request, const std::string& path) {
    // GetArray gives null for an absent name; the error then lists the names the file holds.
    vtkDataArray* array = grid->GetCellData()->GetArray(request.name.c_str());
    if (!array) {
        std::string held;
        for (int i = 0; i < grid->GetCellData()->GetNumberOfArrays(); ++i) {
            const char* name = grid->GetCellData()->GetArrayName(i);
            held += std::string(held.empty() ? "" : ", ") + "\"" + (name ? name : "") + "\"";
        }
        throw FormatError(path + ": no cell array \"" + request.name + "\" (the file holds " +
                          (held.empty() ? std::string("none") : held) + ")");
    }
    // Components and rows are checked before anything is written, so a mismatch leaves the planes
    // untouched.
    const std::size_t nc = request.planes.size();
    if (static_cast<std::size_t>(array->GetNumberOfComponents()) != nc) {
        throw FormatError(path + ": the array \"" + request.name + "\" has " + std::to_string(array->GetNumberOfComponents()) +
                          " values per cell, the series " + std::to_string(nc));
    }
    const auto ncells = static_cast<std::size_t>(grid->GetNumberOfCells());
    if (static_cast<std::size_t>(array->GetNumberOfTuples()) != ncells) {
        throw FormatError(path + ": the array \"" + request.name + "\" has " + std::to_string(array->GetNumberOfTuples()) +
                          " rows for " + std::to_string(ncells) + " cells");
    }
    // Double and float arrays are read through their raw storage; other types go value by value
    // through GetComponent.
    if (auto* d = vtkDoubleArray::SafeDownCast(array)) return scatter(d->GetPointer(0), ncells, request.planes);
    if (auto* f = vtkFloatArray::SafeDownCast(array)) return scatter(f->GetPointer(0), ncells, request.planes);
    for (std::size_t t = 0; t < ncells; ++t)
        for (std::size_t c = 0; c < nc; ++c)
            request.planes[c][t] = array->GetComponent(static_cast<vtkIdType>(t), static_cast<int>(c));
}

}  // namespace

VtrContents read_vtr(const std::string& path, const VtrArrayRequest* request) {
    // These throw before VTK is touched, so an absent file is FileNotFound, not a VTK error.
    check_file(path);
    // Lives to the end of the function, so it also covers the copying below and is undone on any
    // exception.
    QuietVtk quiet;
    vtkNew<VtkMessages> messages;
    vtkNew<CheckedVtrReader> reader;
    reader->AddObserver(vtkCommand::ErrorEvent, messages);
    reader->AddObserver(vtkCommand::WarningEvent, messages);
    // The XML parser's errors and those of the reader's helper objects go to these observers
    // instead of the reader's events.
    reader->SetParserErrorObserver(messages);
    reader->SetReaderErrorObserver(messages);
    // The pipeline reports the reader's failure once more, through its executive.
    reader->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, messages);
    reader->GetExecutive()->AddObserver(vtkCommand::WarningEvent, messages);
    reader->SetFileName(path.c_str());
    // Update reports failure only through events and the error code, not by throwing.
    reader->Update();
    vtkRectilinearGrid* grid = reader->GetOutput();
    auto& errors = messages->errors;
    // The window's errors go after the observer's, so the observer's first message is the one
    // named.
    errors.insert(errors.end(), quiet.window->errors.begin(), quiet.window->errors.end());
    // Any collected error fails the read, even when VTK returns a grid and NoError.
    if (!messages->errors.empty() || reader->GetErrorCode() != vtkErrorCode::NoError || !grid) {
        const std::string why = messages->errors.empty() ? vtkErrorCode::GetStringFromErrorCode(reader->GetErrorCode())
                                                         : plain(messages->errors.front());
        throw FormatError(path + ": not a readable VTK rectilinear grid (" + why + ")");
    }
    VtrContents contents;
    contents.points = points_of(grid, path);
    vtkCellData* cells = grid->GetCellData();
    for (int i = 0; i < cells->GetNumberOfArrays(); ++i) {
        const char* name = cells->GetArrayName(i);
        contents.cell_arrays.emplace_back(name ? name : "");
    }
    if (request) {
        // The grid is compared before copying, so a file of another grid never writes into the
        // caller's planes.
        if (request->points) check_same_grid(contents.points, *request->points, path);
        copy_array(grid, *request, path);
    }
    return contents;
}

}  // namespace kestory
