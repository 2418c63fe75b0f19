/*
 * Sets a derived field up from one sub-field. It takes that field's reader, file name, data type,
 * steps per record and parameters, and limits maxrec to the fewest records of any input.
 */
#include <algorithm>

#include "kestory/md/mdcomplexfields.hpp"

namespace kestory {

void MD_complexField::inherit_from(MDField& source, std::initializer_list<Field*> inputs) {
    set_raw(source.Raw);
    fname = source.fname;
    dtype = source.dtype;
    steps_per_record = source.steps_per_record;  // its records' steps are the source's
    count_records_with(source);
    for (Field* f : inputs) {
        maxrec = std::min(maxrec, f->maxrec);
        count_records_with(*f);
    }
    inherit_parameters(source);
}

}  // namespace kestory
