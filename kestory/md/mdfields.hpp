#pragma once
// Fields of the MD code's binned outputs: the MD field base and the primary
// fields, one per kind of file (counts, summed velocities, energies, pressure
// tensors, heat fluxes, face fluxes).
#include <memory>
#include <optional>
#include <string>

#include "kestory/core/source_field.hpp"
#include "kestory/md/mdrawdata.hpp"

namespace kestory {

// The MD source's own read options (ReadOptions::get<MDReadOptions>()).
struct MDReadOptions {
    // MD fields with a streaming part: remove it (true) or not; nothing means
    // the field's own default.
    std::optional<bool> peculiar;
};

class MDField : public SourceField {
public:
    std::string family() const override { return "mdfields"; }
    // Steps of the MD code from one record to the next: the header's tplot
    // (steps per sample) times the samples per record; nothing when the header
    // has no tplot or the file's samples are not a header interval (snapshots).
    std::optional<long> steps_per_record;
    // The step at which the MD code wrote record `rec`, the end of its
    // averaging window: initialstep + (rec + 1) * steps_per_record.
    std::optional<RecordTime> record_time(long rec) const override;

protected:
    MDField() = default;
    // The base construction: a reader on (fdir, fname, dtype, nperbin), the
    // Field set-up from it, then header, cpol_bins and axislabels.
    void construct(const std::string& fdir, long values_per_bin);
    // The same for the fields without a file: a reader of the header's grid
    // only, whose last record is `last_record`.
    void construct_header_only(const std::string& fdir, double last_record);
    // Sets header, cpol_bins and axislabels from the reader's header.
    void take_header(std::shared_ptr<HeaderData> h);
    // The header value `name` as the averaging interval (plotfreq), and with
    // it the steps per record where the header gives tplot.
    void take_interval(const std::string& name);
    // Primary fields read their reader's records unchanged.
    bool reads_raw_records() const override { return true; }
};

// Labels of the face files: the six faces of a bin (x, y, z bottom, then x, y, z
// top), and value 3f + c of a face vector (component letter, face axis letter, side).
std::vector<std::string> face_labels();
std::vector<std::string> face_vector_labels();

// The date rule: count files written before 25/02/2015 hold 4-byte integers.
// Returns "i" for such a directory (printing why), else "d".
std::string check_dtype(const std::string& fdir);

class MD_mField : public MDField {
public:
    explicit MD_mField(const std::string& fdir, const std::string& fname = "mbins");
};

class MD_pField : public MDField {
public:
    explicit MD_pField(const std::string& fdir, const std::string& fname = "vbins");
};

class MD_FField : public MDField {
public:
    explicit MD_FField(const std::string& fdir, const std::string& fname = "Fext");
};

class MD_EField : public MDField {
public:
    MD_EField(const std::string& fdir, const std::string& fname);
};

class MD_comField : public MDField {
public:
    explicit MD_comField(const std::string& fdir, const std::string& fname = "combin");
};

class MD_mfluxField : public MDField {
public:
    explicit MD_mfluxField(const std::string& fdir, const std::string& fname = "mflux");
};

class MD_pfluxField : public MDField {
public:
    MD_pfluxField(const std::string& fdir, const std::string& fname);
};

class MD_efluxField : public MDField {
public:
    MD_efluxField(const std::string& fdir, const std::string& fname);
};

class MD_PField : public MDField {
public:
    explicit MD_PField(const std::string& fdir, const std::string& fname = "pVA");
};

// The pressure files read with the opposite sign.
class MD_stressField : public MD_PField {
public:
    explicit MD_stressField(const std::string& fdir, const std::string& fname = "pVA");
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;

protected:
    bool reads_raw_records() const override { return false; }
};

class MD_hfVAField : public MDField {
public:
    explicit MD_hfVAField(const std::string& fdir, const std::string& fname = "hfVA");
};

// A synthetic moving pattern, so that every MD directory has something to show.
class MD_exampleField : public MDField {
public:
    explicit MD_exampleField(const std::string& fdir);
    FieldArray read(long startrec, long endrec, const ReadOptions& options = {}) override;
    // The pattern of a window depends on its first record only, so a mean over
    // records comes out as from one read of the whole window: never piece by
    // piece, where every piece would start a pattern of its own.
    Array averaged_data(long startrec, long endrec, const std::vector<int>& avgaxes = {},
                        const ReadOptions& options = {}) override;

protected:
    bool reads_raw_records() const override { return false; }
    bool averages_plainly() const override { return false; }
};

// No data of its own: the header's grid with one empty label.
class MD_dummyField : public MDField {
public:
    explicit MD_dummyField(const std::string& fdir);
};

}  // namespace kestory
