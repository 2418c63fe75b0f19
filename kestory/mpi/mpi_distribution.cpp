#include "kestory/mpi/mpi_distribution.hpp"

#include <cstdlib>
#include <vector>

namespace kestory {

MpiDistribution::MpiDistribution(MPI_Comm comm) {
    MPI_Comm_dup(comm, &comm_);
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
}

MpiDistribution::~MpiDistribution() {
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (!finalized && comm_ != MPI_COMM_NULL) MPI_Comm_free(&comm_);
}

std::optional<PartFailure> MpiDistribution::first_failure(const std::optional<PartFailure>& mine) {
    const int candidate = mine ? rank_ : size_;
    int first = size_;
    MPI_Allreduce(&candidate, &first, 1, MPI_INT, MPI_MIN, comm_);
    if (first == size_) return std::nullopt;
    // The failing process sends its kind and message to all.
    PartFailure shared = first == rank_ ? *mine : PartFailure{};
    int header[2] = {shared.kind, static_cast<int>(shared.message.size())};
    MPI_Bcast(header, 2, MPI_INT, first, comm_);
    shared.kind = header[0];
    shared.message.resize(static_cast<std::size_t>(header[1]));
    MPI_Bcast(shared.message.data(), header[1], MPI_CHAR, first, comm_);
    return shared;
}

void MpiDistribution::sum_all(std::span<double> values) {
    MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_DOUBLE, MPI_SUM, comm_);
}

void MpiDistribution::max_all(std::span<long> values) {
    MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_LONG, MPI_MAX, comm_);
}

bool started_by_mpi_launcher() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_SIZE"})
        if (std::getenv(name)) return true;
    return false;
}

MpiSession::MpiSession() {
    if (!started_by_mpi_launcher()) return;
    // MPI's hardware discovery (hwloc) probes the X displays :0, :1, … for GPUs
    // whatever DISPLAY says; a batch needs none of that, and a display that goes
    // away during the probe ends the process through Xlib's fatal I/O error.
    setenv("HWLOC_COMPONENTS", "-gl", 0);
    MPI_Init(nullptr, nullptr);
    initialised_ = true;
    world_ = std::make_shared<MpiDistribution>(MPI_COMM_WORLD);
}

MpiSession::~MpiSession() {
    world_.reset();
    if (initialised_) MPI_Finalize();
}

}  // namespace kestory
