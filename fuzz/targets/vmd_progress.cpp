// The VMD export's run progress: a simulation header and the
// "simulation_progress" file, joined by the file separator.
#include <sstream>
#include <stdexcept>
#include <string>

#include "fuzz/targets/fuzz_target.hpp"
#include "kestory/core/headerdata.hpp"
#include "kestory/vmd/run_progress.hpp"

namespace qvfuzz {

void vmd_progress(std::string_view input) {
    silence_messages();
    const auto pieces = split_files(input);
    accepted([&] {
        std::istringstream header_text{std::string(pieces[0])};
        const kestory::HeaderData header(header_text, "simulation_header");
        std::istringstream progress_text{pieces.size() > 1 ? std::string(pieces[1]) : std::string()};
        const long step = kestory::read_progress_step(progress_text, "simulation_progress");
        const kestory::RunProgress p = kestory::read_run_progress(header, step);
        // What the export relies on: no interval reaches past the step the run has reached.
        for (long end : p.ends) {
            if (end > p.step) throw std::logic_error("an interval ends after the step reached");
        }
        for (long start : p.starts) {
            if (start >= p.step) throw std::logic_error("an interval starts at or after the step reached");
        }
    });
}

}  // namespace qvfuzz
