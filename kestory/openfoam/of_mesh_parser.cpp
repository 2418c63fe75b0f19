/*
 * Reads a case's constant/polyMesh files (boundary, points, faces, owner, neighbour) into a
 * FoamMesh and checks them before any index is used to size or address memory. The constructor
 * reads the files in a fixed order, derives the point, face and inner-face counts from the list
 * sizes, then checks the lists, settles the cell count, checks the cells and extends the neighbour
 * list. After that step each boundary face's neighbour holds its patch's negative id (-10 for the
 * first patch, -11 for the next, ...), so a negative neighbour marks a boundary face. Per-cell
 * face and neighbour lists are built once, under a lock, either in the constructor or on the first
 * query that needs them.
 */
#include "kestory/openfoam/of_mesh_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "kestory/core/exceptions.hpp"
#include "kestory/core/messages.hpp"

namespace kestory {

using foam::strip;

// Strips blank space and allows one leading sign: "+12" and "-3" pass, while "-", "1.5" and an
// empty line fail.
bool is_integer(std::string_view text) {
    text = strip(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// The list count is the first line at or after `first_line` that is a bare integer; lines are
// indexed only as far as this search reaches.
std::optional<std::size_t> count_line(const FoamLines& lines, std::size_t first_line) {
    for (std::size_t i = first_line; lines.has_line(i); ++i)
        if (is_integer(lines.line(i))) return i;
    return std::nullopt;
}

// Points are "(x y z)" groups of three scalars; labels are single ungrouped integers.
constexpr foam::ValueKind point_kind{3, true, false};
constexpr foam::ValueKind label_kind{1, false, true};

// Nothing when no count line is found; the arch entry is read only for binary files, and ASCII
// uses the default widths.
std::optional<LabelList> parse_label_file(const FoamLines& lines, bool binary, std::size_t first_line) {
    const auto at = count_line(lines, first_line);
    if (!at) return std::nullopt;
    const FoamArch arch = binary ? read_arch(lines) : FoamArch{};
    const std::size_t limit = lines.text().size();
    auto list = foam::open_list(lines, lines.line_start(*at), limit, label_kind, binary, arch);
    return foam::read_label_list(lines, list, limit, binary, arch);
}

// Offsets (one more than the faces) followed by all point indices, one face
// after the other; the second list starts after the first one's ")". Both go
// straight into the flat face list.
FaceList read_compact_faces(const FoamLines& lines, std::size_t at, bool binary) {
    // The whole text is the limit, since the second list follows the first in the same buffer.
    const FoamArch arch = binary ? read_arch(lines) : FoamArch{};
    const std::size_t limit = lines.text().size();
    auto first = foam::open_list(lines, lines.line_start(at), limit, label_kind, binary, arch);
    FaceList faces;
    faces.offsets = foam::read_label32_list(lines, first, limit, binary, arch);
    // Opened at `first.end`, the first byte after the offsets list's ")".
    auto second = foam::open_list(lines, first.end, limit, label_kind, binary, arch);
    faces.values = foam::read_label32_list(lines, second, limit, binary, arch);
    const auto& offsets = faces.offsets;
    // With no offsets there are no faces, so any indices that follow are dropped.
    if (offsets.empty()) return FaceList{};
    // For example, offsets 0 3 7 need exactly 7 indices: face 0 takes indices 0 to 2 and face 1
    // takes indices 3 to 6.
    if (offsets.front() != 0 || offsets.back() != static_cast<Label>(faces.values.size()))
        throw FormatError(lines.where(at) + ": face offsets run from " + std::to_string(offsets.front()) + " to " +
                          std::to_string(offsets.back()) + " but " + std::to_string(faces.values.size()) + " point indices follow");
    // Rising from 0 to the index count, every offset lies inside the index list.
    for (std::size_t k = 0; k + 1 < offsets.size(); ++k)
        if (offsets[k + 1] < offsets[k])
            throw FormatError(lines.where(at) + ": face offsets decrease at face " + std::to_string(k));
    return faces;
}

// The number in a dictionary line such as "nFaces 8;": its second word without the ";".
Label entry_number(const FoamLines& lines, std::size_t i) {
    // "nFaces 8;" is stripped, its first word is skipped and the next word "8;" is kept up to the
    // next blank; the ';' is then dropped.
    std::string_view s = strip(lines.line(i));
    s = strip(s.substr(std::min(s.size(), s.find_first_of(" \t"))));
    s = s.substr(0, s.find_first_of(" \t"));
    if (!s.empty() && s.back() == ';') s.remove_suffix(1);
    Label v = 0;
    auto [q, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars must consume the whole word, so "8x" or an empty word is refused and the line is
    // quoted in the message.
    if (ec != std::errc() || q != s.data() + s.size() || s.empty())
        throw FormatError(lines.where(i) + ": '" + foam::decodable(strip(lines.line(i))) + "' holds no integer");
    return v;
}

// Takes the second word as entry_number does but keeps it as text: "type wall;" gives "wall".
std::string entry_word(std::string_view line) {
    std::string_view s = strip(line);
    s = strip(s.substr(std::min(s.size(), s.find_first_of(" \t"))));
    s = s.substr(0, s.find_first_of(" \t"));
    if (!s.empty() && s.back() == ';') s.remove_suffix(1);
    return foam::decodable(s);
}

// Index of the line that opens with `brace` right after line i, allowing one blank line.
std::optional<std::size_t> opening_after(const FoamLines& lines, std::size_t i, char brace, bool stripped) {
    // Only lines i+1 and i+2 are looked at, and the first nonblank one decides. When `stripped` is
    // set, that line must be the brace alone; otherwise its first raw byte must be the brace,
    // whatever follows.
    for (std::size_t k = i + 1; k <= i + 2 && lines.has_line(k); ++k) {
        const std::string_view raw = lines.line(k);
        const std::string_view s = strip(raw);
        if (stripped ? (s.size() == 1 && s[0] == brace) : (!raw.empty() && raw[0] == brace)) return k;
        if (!s.empty()) return std::nullopt;
    }
    return std::nullopt;
}

// nCells of the header's note, as OpenFOAM writes it ("nPoints:585  nCells:384 ...").
std::optional<Label> noted_cell_count(const FoamLines& lines) {
    // Only the first 20 lines are searched, and only a line starting with "note" counts.
    // from_chars does not skip blanks, so "nCells: 384" is passed over and "nCells:384" gives 384.
    for (std::size_t i = 0; i < 20 && lines.has_line(i); ++i) {
        const std::string_view line = strip(lines.line(i));
        const auto at = line.find("nCells:");
        if (line.substr(0, 4) != "note" || at == std::string_view::npos) continue;
        Label v = 0;
        const char* first = line.data() + at + 7;
        const auto [q, ec] = std::from_chars(first, line.data() + line.size(), v);
        if (ec == std::errc() && q != first) return v;
    }
    return std::nullopt;
}

// Valid values run from 0 to bound - 1.
void check_index(Label v, Label bound, const std::string& what, const std::string& file) {
    if (v < 0 || v >= bound)
        throw FormatError(file + ": " + what + " " + std::to_string(v) + " is outside 0 ... " + std::to_string(bound - 1));
}

// Where point p's "(" is in an ASCII list whose data start at `data_begin`.
std::size_t point_offset(const FoamLines& lines, std::size_t data_begin, std::size_t p) {
    // In a list of "(x y z)" groups, point p's group opens at the (p+1)-th "(" from `data_begin`.
    // The scan is linear and runs only when building an error message.
    const std::string_view text = lines.text();
    std::size_t at = data_begin;
    for (std::size_t seen = 0; (at = text.find('(', at)) != std::string_view::npos; ++at, ++seen)
        if (seen == p) return at;
    return data_begin;
}

// A coordinate that is not a number passes every later check unnoticed and
// spoils every length taken from it.
void check_finite_points(const Array& points, const FoamLines& lines, std::optional<std::size_t> ascii_data_begin) {
    // The first coordinate that is NaN or infinite throws. ASCII messages give its line; binary
    // messages give only the file name.
    for (std::size_t p = 0; p < points.shape(0); ++p)
        for (std::size_t c = 0; c < points.shape(1); ++c) {
            if (std::isfinite(points(p, c))) continue;
            const std::string where = ascii_data_begin ? lines.where_offset(point_offset(lines, *ascii_data_begin, p)) : lines.name();
            throw FormatError(where + ": point " + std::to_string(p) + " has a coordinate that is not a finite number");
        }
}

}  // namespace

// read_scalar_list takes the extent by reference, so its data start is copied first for
// check_finite_points.
std::optional<Array> FoamMesh::parse_points_content(const FoamLines& lines, bool binary, std::size_t first_line) {
    const auto at = count_line(lines, first_line);
    if (!at) return std::nullopt;
    const FoamArch arch = binary ? read_arch(lines) : FoamArch{};
    const std::size_t limit = lines.text().size();
    auto list = foam::open_list(lines, lines.line_start(*at), limit, point_kind, binary, arch);
    const std::size_t data_begin = list.data_begin;
    Array points = foam::read_scalar_list(lines, list, limit, point_kind, binary, arch);
    check_finite_points(points, lines, binary ? std::nullopt : std::optional<std::size_t>(data_begin));
    return points;
}

std::optional<FaceList> FoamMesh::parse_faces_content(const FoamLines& lines, bool binary, std::size_t first_line) {
    const auto at = count_line(lines, first_line);
    if (!at) return std::nullopt;
    // Binary faces are always read as compact lists. ASCII faces are compact only when the
    // header's class is faceCompactList; otherwise they are "k(i j ...)" entries, which
    // read_face_list reads as ASCII with the default arch.
    if (binary || foam::header_class(lines) == "faceCompactList") return read_compact_faces(lines, *at, binary);
    const std::size_t limit = lines.text().size();
    auto list = foam::open_list(lines, lines.line_start(*at), limit, label_kind, false, FoamArch{});
    return foam::read_face_list(lines, list, limit);
}

std::optional<LabelList> FoamMesh::parse_owner_neighbour_content(const FoamLines& lines, bool binary, std::size_t first_line) {
    // Owner, neighbour and cellProcAddressing files are all plain label lists read the same way.
    return parse_label_file(lines, binary, first_line);
}

std::optional<LabelList> FoamMesh::parse_cellProcAddressing_content(const FoamLines& lines, bool binary, std::size_t first_line) {
    return parse_label_file(lines, binary, first_line);
}

// The binary flag is ignored because the patch list is always parsed as text.
PatchList FoamMesh::parse_boundary_content(const FoamLines& lines, bool /*binary: the patch list is text either way*/,
                                           std::size_t first_line) {
    PatchList patches;
    const auto at = count_line(lines, first_line);
    if (!at) return patches;
    // The "(" must begin its line in the raw text, on the line after the count or after one blank
    // line.
    const auto open = opening_after(lines, *at, '(', false);
    if (!open) {
        say("no ( after boundary number");
        return patches;
    }
    bool in_patch = false;
    Boundary current;
    for (std::size_t i = *open + 1; lines.has_line(i); ++i) {
        const std::string_view line = lines.line(i);
        // A line starting with ')' closes the patch list; the count line parsed for the comparison
        // is nonempty, since is_integer accepted it.
        if (!line.empty() && line[0] == ')') {
            const std::string_view count = strip(lines.line(*at));
            Label expected = 0;
            // A leading '+' is skipped because from_chars does not take it; a negative count can
            // never match the number of patches.
            std::from_chars(count.data() + (count.front() == '+'), count.data() + count.size(), expected);
            if (static_cast<Label>(patches.size()) != expected)
                throw FormatError(lines.where(*at) + ": boundary count " + std::to_string(expected) + " but " +
                                  std::to_string(patches.size()) + " patches listed");
            return patches;
        }
        const std::string_view s = strip(line);
        if (!in_patch) {
            // Outside a patch, the next nonblank line is the patch name, and its "{" must stand
            // alone on the next line or after one blank line.
            if (s.empty()) continue;
            const auto brace = opening_after(lines, i, '{', true);
            if (!brace) {
                say("no { after boundary patch");
                return patches;
            }
            patches.emplace_back(foam::decodable(s), Boundary{});
            current = Boundary{};
            in_patch = true;
            // The loop resumes just after the brace line.
            i = *brace;
        } else if (line.find("nFaces") != std::string_view::npos) {
            current.num = entry_number(lines, i);
        } else if (line.find("startFace") != std::string_view::npos) {
            current.start = entry_number(lines, i);
        } else if (line.find("type") != std::string_view::npos) {
            current.type = entry_word(line);
        } else if (s == "}") {
            // Patch k (counting from 0) gets id -10 - k, for example -10, -11, -12 for three
            // patches.
            current.id = -10 - static_cast<Label>(patches.size() - 1);
            patches.back().second = current;
            in_patch = false;
        }
    }
    // The text ended before a ')': what was gathered is returned, without a patch whose closing
    // brace never came.
    say("error, boundaryField not end with )");
    if (in_patch) patches.pop_back();  // its closing brace never came
    return patches;
}

// Nothing, with a message, when the file cannot be opened.
std::optional<FoamLines> FoamMesh::read_mesh_lines(const std::string& file) {
    auto lines = FoamLines::read(file);
    if (!lines) say("file not found: " + file);
    return lines;
}

namespace {
// An empty outer optional means the mesh file was not found; an empty inner one means no list
// count was found in it.
template <class T>
T require(std::optional<std::optional<T>> parsed, const std::string& file) {
    if (!parsed) throw DataNotAvailable(file + ": mesh file not found");
    if (!*parsed) throw FormatError(file + ": no list count found");
    return std::move(**parsed);
}
}  // namespace

FoamMesh::FoamMesh(const std::string& case_dir, bool with_topology) {
    path = case_dir;
    // A trailing '/' is added only when missing, so "case" and "case/" give the same path.
    if (!path.empty() && path.back() != '/') path += '/';
    path += "constant/polyMesh/";
    auto patches = parse_mesh_file(path + "boundary", [](const FoamLines& l, bool b) { return parse_boundary_content(l, b); });
    if (!patches) throw DataNotAvailable(path + "boundary: mesh file not found");
    boundary = std::move(*patches);
    // Each require turns a missing file or a missing count into an exception, so the members below
    // are always filled.
    points = require(parse_mesh_file(path + "points", [](const FoamLines& l, bool b) { return parse_points_content(l, b); }), path + "points");
    faces = require(parse_mesh_file(path + "faces", [](const FoamLines& l, bool b) { return parse_faces_content(l, b); }), path + "faces");
    std::optional<Label> noted;
    std::optional<foam::WideLabel> wide_owner, wide_neighbour;
    // Only the owner file's header is searched for the noted nCells.
    read_cells(path + "owner", owner, wide_owner, &noted);
    neighbour.reserve(owner.size());  // room for the boundary faces' patch ids added below
    read_cells(path + "neighbour", neighbour, wide_neighbour);
    // These counts come from list sizes before any check; check_consistency then confirms they fit
    // 32-bit labels.
    num_point = static_cast<Label>(points.shape()[0]);
    num_face = static_cast<Label>(owner.size());
    num_inner_face = static_cast<Label>(neighbour.size());
    // check_consistency needs num_face, which count_cells uses to bound the cell count.
    // check_cells needs num_cell, and it runs before extend_neighbour, whose negative patch ids it
    // would otherwise reject as cells.
    check_consistency();
    num_cell = count_cells(noted);
    check_cells(wide_owner, wide_neighbour);
    extend_neighbour();
    // build_topology relies on neighbour already having num_face entries.
    if (with_topology) build_topology();
}

// An owner or neighbour file's cells appended to `cells`; its text is freed on
// return, so the next file's can take its block. `noted`: the header's nCells.
void FoamMesh::read_cells(const std::string& file, CellLabels& cells, std::optional<foam::WideLabel>& wide,
                          std::optional<Label>* noted) {
    const auto lines = read_mesh_lines(file);
    if (!lines) throw DataNotAvailable(file + ": mesh file not found");
    const bool binary = is_binary_format(*lines);
    const auto at = count_line(*lines, 10);
    if (!at) throw FormatError(file + ": no list count found");
    const FoamArch arch = binary ? read_arch(*lines) : FoamArch{};
    const std::size_t limit = lines->text().size();
    auto list = foam::open_list(*lines, lines->line_start(*at), limit, label_kind, binary, arch);
    // With `wide` given, a label beyond 32 bits is stored as -1 and its first entry is noted;
    // check_cells later reports the written value.
    foam::append_label32_list(*lines, list, limit, binary, arch, cells, &wide);
    if (noted) *noted = noted_cell_count(*lines);
}

// Without the header's count the cells are those that faces close: a stray
// index beyond them would otherwise make one more cell (or a hundred thousand).
Label FoamMesh::count_cells(std::optional<Label> noted) const {
    // Every cell has at least 4 faces and a face bounds at most 2 cells.
    const Label most = num_face / 2;
    // A noted count outside 0 to num_face / 2 is refused rather than trusted.
    if (noted) {
        if (*noted < 0 || *noted > most)
            throw FormatError(path + "owner: the header's nCells " + std::to_string(*noted) + " cannot be closed by " +
                              std::to_string(num_face) + " faces");
        return *noted;
    }
    const std::vector<Label> faces_of = faces_per_cell(most);
    Label cells = static_cast<Label>(faces_of.size());
    while (cells > 0 && faces_of[static_cast<std::size_t>(cells - 1)] < 4) --cells;
    return cells;
}

// Faces bounding each of cells 0 ... up to the highest index below `bound`.
std::vector<Label> FoamMesh::faces_per_cell(Label bound) const {
    // The first pass finds the highest index below `bound`, so the counts vector is sized to that
    // index and not to `bound`. When no index qualifies, the result is empty.
    Label highest = -1;
    for (const CellLabels* list : {&owner, &neighbour})
        for (Label c : *list)
            if (c < bound) highest = std::max(highest, c);
    std::vector<Label> count(static_cast<std::size_t>(highest + 1), 0);
    for (const CellLabels* list : {&owner, &neighbour})
        for (Label c : *list)
            if (c >= 0 && c < bound) ++count[static_cast<std::size_t>(c)];
    return count;
}

// A cell number beyond 32 bits was held as -1; its message gives the number written.
void FoamMesh::check_cells(const std::optional<foam::WideLabel>& wide_owner, const std::optional<foam::WideLabel>& wide_neighbour) const {
    for (const auto& [list, name, wide] : {std::tuple{&owner, "owner", &wide_owner}, std::tuple{&neighbour, "neighbour", &wide_neighbour}})
        for (std::size_t f = 0; f < list->size(); ++f) {
            // Only the noted first wide entry of each file shows its written number; every other
            // entry is taken as stored.
            const Label c = *wide && (*wide)->entry == f ? (*wide)->value : Label{(*list)[f]};
            if (c < 0 || c >= num_cell)
                throw FormatError(path + name + ": " + name + " cell " + std::to_string(c) + " of face " + std::to_string(f) +
                                  " is outside the cells 0 ... " + std::to_string(num_cell - 1));
        }
    const std::vector<Label> faces_of = faces_per_cell(num_cell);
    for (std::size_t c = 0; c < static_cast<std::size_t>(num_cell); ++c) {
        // When the noted nCells goes beyond the highest index seen, the cells past it count as
        // having 0 faces and fail.
        const Label n = c < faces_of.size() ? faces_of[c] : 0;
        if (n < 4)
            throw FormatError(path + "owner: cell " + std::to_string(c) + " is bounded by " + std::to_string(n) +
                              " faces; a cell has at least 4");
    }
}

// Every index is checked before it sizes or addresses anything.
void FoamMesh::check_consistency() const {
    // MeshLabel's maximum is the ceiling for point and face counts, as the message says: 32-bit
    // labels.
    constexpr Label most = std::numeric_limits<MeshLabel>::max();
    if (num_point > most || num_face > most)
        throw FormatError(path + (num_point > most ? "points: " : "owner: ") + std::to_string(std::max(num_point, num_face)) +
                          " entries are beyond the 32-bit labels this reader holds (" + std::to_string(most) + " at most)");
    if (faces.size() != owner.size())
        throw FormatError(path + "owner: " + std::to_string(owner.size()) + " owners for " + std::to_string(faces.size()) + " faces");
    // Neighbours cover only the leading (inner) faces, so there can be no more neighbours than
    // owners.
    if (neighbour.size() > owner.size())
        throw FormatError(path + "neighbour: " + std::to_string(neighbour.size()) + " neighbours for " + std::to_string(owner.size()) + " faces");
    // Millions of indices: the message is built only for the one that fails.
    const auto& indices = faces.values;
    for (std::size_t k = 0; k < indices.size(); ++k)
        if (indices[k] < 0 || indices[k] >= num_point) {
            // upper_bound finds the face whose offset range holds index k: with offsets 0 3 7 and
            // k = 4 it lands on 7, at position 2, so the index belongs to face 1.
            const auto face = std::upper_bound(faces.offsets.begin(), faces.offsets.end(), static_cast<FaceList::Offset>(k)) -
                              faces.offsets.begin() - 1;
            check_index(indices[k], num_point, "point index of face " + std::to_string(face), path + "faces");
        }
    // Comparing start against num_face - num avoids overflow in start + num: with 10 faces, start
    // 8 and num 3, 8 > 7 throws.
    for (const auto& [name, b] : boundary)
        if (b.start < 0 || b.num < 0 || b.start > num_face - b.num)
            throw FormatError(path + "boundary: patch " + name + " faces " + std::to_string(b.start) + " ... " +
                              std::to_string(b.start + b.num - 1) + " are outside the " + std::to_string(num_face) + " faces");
}

void FoamMesh::extend_neighbour() {
    // The new entries are the boundary faces; each patch's range, already checked to lie inside
    // the faces, is then overwritten with that patch's id.
    neighbour.resize(static_cast<std::size_t>(num_face), -10);
    for (const auto& [name, b] : boundary)
        std::fill_n(neighbour.begin() + b.start, b.num, b.id);
}

namespace {

// Offsets of lists whose sizes are `count`; FormatError when they need more than 32 bits.
decltype(FaceList::offsets) offsets_of(const std::vector<FaceList::Offset>& count, const std::string& file) {
    // Prefix sums are kept in 64 bits so that overflow past 32-bit offsets is caught before it
    // wraps: counts 4 and 6 give offsets 0, 4, 10.
    decltype(FaceList::offsets) offsets(count.size() + 1, 0);
    std::int64_t total = 0;
    for (std::size_t c = 0; c < count.size(); ++c) {
        total += count[c];
        if (total > std::numeric_limits<FaceList::Offset>::max())
            throw FormatError(file + ": the cells' faces number more than 32-bit offsets hold");
        offsets[c + 1] = static_cast<FaceList::Offset>(total);
    }
    return offsets;
}

}  // namespace

// The mutex is static, so it is shared by every mesh; the flag is checked and set while holding
// it.
void FoamMesh::build_topology() const {
    // Readers sharing one mesh may ask for it at the same time.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (topology_built_) return;
    topology_built_ = true;
    // Counted first, then filled in place: owned faces first, each group in face order.
    std::vector<FaceList::Offset> count(static_cast<std::size_t>(num_cell), 0);
    // Each face counts once for its owner, and once more for its neighbour when that is a cell
    // rather than a negative patch id.
    for (std::size_t f = 0; f < owner.size(); ++f) {
        ++count[static_cast<std::size_t>(owner[f])];
        if (neighbour[f] >= 0) ++count[static_cast<std::size_t>(neighbour[f])];
    }
    cell_faces.offsets = offsets_of(count, path + "owner");
    cell_faces.values.assign(static_cast<std::size_t>(cell_faces.offsets.back()), 0);
    cell_neighbour.offsets = cell_faces.offsets;
    cell_neighbour.values.assign(cell_faces.values.size(), 0);
    // `next` holds each cell's write position, starting at its offset. Cell indices were
    // range-checked by check_cells before this runs.
    std::vector<FaceList::Offset> next(cell_faces.offsets.begin(), cell_faces.offsets.end() - 1);
    for (std::size_t f = 0; f < owner.size(); ++f)
        cell_faces.values[static_cast<std::size_t>(next[static_cast<std::size_t>(owner[f])]++)] = static_cast<MeshLabel>(f);
    for (std::size_t f = 0; f < owner.size(); ++f)
        if (neighbour[f] >= 0)
            cell_faces.values[static_cast<std::size_t>(next[static_cast<std::size_t>(neighbour[f])]++)] = static_cast<MeshLabel>(f);
    // Across each face in face order, as a cell meets them.
    next.assign(cell_neighbour.offsets.begin(), cell_neighbour.offsets.end() - 1);
    // For each face in face order, the neighbour side gets the owner, and the owner side gets the
    // neighbour cell or the negative patch id. The k-th entry here therefore need not be across
    // the k-th face in cell_faces, which lists owned faces first.
    for (std::size_t f = 0; f < owner.size(); ++f) {
        const Label m = neighbour[f];
        if (m >= 0) cell_neighbour.values[static_cast<std::size_t>(next[static_cast<std::size_t>(m)]++)] = static_cast<MeshLabel>(owner[f]);
        cell_neighbour.values[static_cast<std::size_t>(next[static_cast<std::size_t>(owner[f])]++)] = static_cast<MeshLabel>(m);
    }
}

// A missing file gives a monostate value, as parse_internal_field does.
void FoamMesh::read_cell_centres(const std::string& file) { cell_centres = parse_internal_field(file); }
void FoamMesh::read_cell_volumes(const std::string& file) { cell_volumes = parse_internal_field(file); }
void FoamMesh::read_face_areas(const std::string& file) { face_areas = parse_internal_field(file); }

// Builds the topology if needed. Boundary faces appear as negative patch ids among the returned
// cells.
LabelList FoamMesh::cell_neighbour_cells(Label i) const {
    build_topology();
    if (i < 0 || i >= static_cast<Label>(cell_neighbour.size()))
        throw std::out_of_range("cell " + std::to_string(i) + " is outside 0 ... " + std::to_string(cell_neighbour.size()) + " - 1");
    const auto around = cell_neighbour[static_cast<std::size_t>(i)];
    return LabelList(around.begin(), around.end());
}

// Linear search by name returning the first match; the pointer points into `boundary` and is null
// for an unknown name.
const Boundary* FoamMesh::find_patch(std::string_view name) const {
    for (const auto& [n, b] : boundary)
        if (n == name) return &b;
    return nullptr;
}

// An out-of-range cell gives false instead of throwing. Without a patch, any negative entry marks
// the cell as being on a boundary; with one, only an entry equal to that patch's id counts.
bool FoamMesh::is_cell_on_boundary(Label i, const std::optional<std::string>& patch) const {
    build_topology();
    if (i < 0 || i >= num_cell || i >= static_cast<Label>(cell_neighbour.size())) return false;
    const auto around = cell_neighbour[static_cast<std::size_t>(i)];
    if (!patch) return std::any_of(around.begin(), around.end(), [](Label m) { return m < 0; });
    const Boundary* b = find_patch(*patch);
    return b && std::find(around.begin(), around.end(), b->id) != around.end();
}

// Reads the extended neighbour list directly, so no topology is needed.
bool FoamMesh::is_face_on_boundary(Label i, const std::optional<std::string>& patch) const {
    if (i < 0 || i >= num_face) return false;
    const Label m = neighbour[static_cast<std::size_t>(i)];
    if (!patch) return m < 0;
    const Boundary* b = find_patch(*patch);
    return b && m == b->id;
}

// The owner of each of the patch's faces, in face order, so a cell may repeat; an unknown patch
// gives an empty list.
LabelList FoamMesh::boundary_cells(const std::string& patch) const {
    const Boundary* b = find_patch(patch);
    if (!b) return {};
    return LabelList(owner.begin() + b->start, owner.begin() + b->start + b->num);
}

}  // namespace kestory
