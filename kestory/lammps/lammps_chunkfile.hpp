#pragma once
// The text file LAMMPS's "fix ave/chunk" writes: three comment lines (the
// third names the columns), then records, each a line of three words (time
// step, number of data lines N, total count) and N data lines, one per chunk.
//
// The index of such a file (where each complete record lies, its step, the
// columns and the grid of the first record) is built by one scan at memory
// speed and shared by every reader of the same file contents.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestory/core/fileio.hpp"

namespace kestory {

struct ChunkRecord {
    std::uint64_t offset = 0;  // its header line
    std::uint64_t end = 0;     // the byte after its last data line
    long header_line = 0;      // 1-based line number of the header
    long step = 0;             // the time step the header gives
    long nlines = 0;           // N, checked against the lines present
};

struct ChunkFileIndex {
    std::string path;
    std::uint64_t size = 0;  // bytes scanned
    // Words of line 3 after the comment mark.
    std::vector<std::string> columns;
    bool has_chunk_header = false;  // line 3 holds "Chunk Coord1 Coord2 Coord3"
    // Complete records in file order. A last record that is still being
    // written (fewer lines than its header announces) is left out.
    std::vector<ChunkRecord> records;
    long partial_header_line = 0;  // line of the left-out last record's header, 0 if none
    long partial_lines = 0;        // the complete data lines it has so far
    // Bin-centre coordinates of the first record in order of first appearance.
    std::array<std::vector<double>, 3> grid;
};

// The index of the file open as `file` (path, size and modification time as
// key: a file that grew or changed is scanned again). FormatError naming the
// file and line when a record header's count disagrees with the data lines
// that follow it, when data comes before the first record header, or when
// the first record's chunks are not a full grid with the third coordinate
// varying fastest.
std::shared_ptr<const ChunkFileIndex> chunk_file_index(const InputFile& file);

// Parses the data lines of `rec` from `text` (the bytes offset ... end of the
// file). Value k of line i goes to values[i * wanted.size() + k], taken from
// column wanted[k]; line i's three coordinates go to coords[3 * i ...] when
// coords is not null. FormatError naming the file, record and line for a data
// line whose word count is not the column count, or a wanted word that is
// not a number.
void parse_chunk_record(const ChunkFileIndex& index, long recno, const std::string& text,
                        const std::vector<long>& wanted, double* values, double* coords);

}  // namespace kestory
