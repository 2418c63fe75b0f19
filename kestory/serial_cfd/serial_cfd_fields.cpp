/*
 * Builds the serial Couette solver's fields, each on its own Serial_CFD_RawData reader. Every
 * constructor calls construct, which creates the reader and takes the header, axis labels and plot
 * frequency from it, and then sets its own labels. The momentum field scales what the base read
 * returns by rho, and the stress field checks the file name before building anything.
 */
#include "kestory/serial_cfd/serial_cfd_fields.hpp"

#include <algorithm>

#include "kestory/core/exceptions.hpp"

namespace kestory {

namespace {
constexpr const char* kStressFiles[] = {"continuum_tau_xx", "continuum_tau_xy", "continuum_tau_yx", "continuum_tau_yy"};
}  // namespace

const Serial_CFD_RawData& Serial_CFDField::reader() const { return static_cast<const Serial_CFD_RawData&>(*Raw); }

void Serial_CFDField::construct(const std::string& fdir_in, const std::string& fname_in, long values_per_bin) {
    fname = fname_in;
    dtype = "d";
    set_raw(std::make_shared<Serial_CFD_RawData>(fdir_in, fname_in, dtype, values_per_bin));
    // The header must be taken after set_raw, since it comes from the new reader.
    header = Raw->header;
    axislabels = {"x", "y", "z"};
    plotfreq = header->get_int("continuum_tplot");
}

Serial_CFD_vField::Serial_CFD_vField(const std::string& d, const std::string& f) {
    construct(d, f, 3);
    labels = {"u", "v", "w"};
}

Serial_CFD_momField::Serial_CFD_momField(const std::string& d, const std::string& f) {
    construct(d, f, 3);
    labels = {"rhou", "rhov", "rhow"};
}

FieldArray Serial_CFD_momField::read(long startrec, long endrec, const ReadOptions& options) {
    const double rho = header->get_double("rho");
    FieldArray data = Serial_CFDField::read(startrec, endrec, options);
    // Every value is scaled, all three components of each cell and record: u 0.5 with rho 2 gives
    // rhou 1.
    std::for_each(data.data(), data.data() + data.size(), [rho](double& v) { v *= rho; });
    return data;
}

Serial_CFD_StressField::Serial_CFD_StressField(const std::string& d, const std::string& f) {
    // The name must match one of the four exactly, or the throw happens before any reader is
    // built.
    if (std::find(std::begin(kStressFiles), std::end(kStressFiles), f) == std::end(kStressFiles)) {
        throw DataMismatch(with_slash(d) + f + " is not a surface-stress file of the serial solver "
                           "(continuum_tau_xx, continuum_tau_xy, continuum_tau_yx or continuum_tau_yy)");
    }
    // Four values per cell, one per face, in the order of labels.
    construct(d, f, 4);
    labels = {"right", "top", "left", "bottom"};
}

}  // namespace kestory
