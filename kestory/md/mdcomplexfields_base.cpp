#include <algorithm>

#include "kestory/md/mdcomplexfields.hpp"

namespace kestory {

void MD_complexField::inherit_from(const MDField& source, std::initializer_list<const Field*> inputs) {
    set_raw(source.Raw);
    fname = source.fname;
    dtype = source.dtype;
    steps_per_record = source.steps_per_record;  // its records' steps are the source's
    for (const Field* f : inputs) maxrec = std::min(maxrec, f->maxrec);
    inherit_parameters(source);
}

}  // namespace kestory
