#pragma once
// The Python script of a view comparing two runs: both catalogues, the field
// of one name in each (kestory.compare), and the two profiles as two named
// lines or the contour of A, B or A − B (kestory.difference checks the grids).
#include <string>

#include "kestory/visualiser/text/scripttemplates.hpp"

namespace kestory {

// `view.compare_fdir` names run B; `fdir_a` and `fdir_b` are written as given
// (script_for_view makes them absolute). Python only.
std::string compared_python_script(const ScriptView& view, const std::string& fdir_a, const std::string& fdir_b,
                                   const std::string& ppdir);

}  // namespace kestory
