/*
 * Turns the optional comm= keyword into a DistributionScope for one call: an absent or None comm
 * gives no scope, and only an MPI build accepts a communicator.
 */
#include "python/core/comm.hpp"

#include <stdexcept>
#include <string>

#ifdef QUORVEX_MPI
#include "kestory/mpi/mpi_distribution.hpp"
#endif

namespace kestory::py {

namespace pyb = pybind11;

std::unique_ptr<DistributionScope> comm_scope(pyb::kwargs& kwargs) {
    if (!kwargs.contains("comm")) return nullptr;
    const pyb::object comm = kwargs["comm"];
    // The key is removed before the None check, so even comm=None is gone from kwargs when the
    // remaining keywords are handled.
    PyDict_DelItemString(kwargs.ptr(), "comm");
    if (comm.is_none()) return nullptr;
#ifdef QUORVEX_MPI
    if (!pyb::hasattr(comm, "py2f"))
        throw pyb::type_error("comm must be an mpi4py communicator, not " +
                              pyb::str(pyb::type::of(comm).attr("__name__")).cast<std::string>());
    // mpi4py's py2f gives the Fortran handle, which MPI_Comm_f2c turns back into a C communicator.
    const MPI_Comm c = MPI_Comm_f2c(comm.attr("py2f")().cast<MPI_Fint>());
    return std::make_unique<DistributionScope>(std::make_shared<MpiDistribution>(c));
#else
    throw std::runtime_error("comm= needs kestory built with MPI (QUORVEX_MPI, Debian's libopenmpi-dev); "
                             "this build reduces in one process only");
#endif
}

}  // namespace kestory::py
