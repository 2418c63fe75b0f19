#pragma once
// The distribution of the streamed reductions over the processes of an MPI
// communicator. Built only with MPI (QUORVEX_MPI).
#include <mpi.h>

#include <memory>

#include "kestory/core/distributed.hpp"

namespace kestory {

class MpiDistribution : public Distribution {
public:
    // Works on a duplicate of `comm`, so that its messages never meet the caller's.
    explicit MpiDistribution(MPI_Comm comm);
    ~MpiDistribution() override;
    MpiDistribution(const MpiDistribution&) = delete;
    MpiDistribution& operator=(const MpiDistribution&) = delete;

    int rank() const override { return rank_; }
    int size() const override { return size_; }
    std::optional<PartFailure> first_failure(const std::optional<PartFailure>& mine) override;
    void sum_all(std::span<double> values) override;
    void max_all(std::span<long> values) override;

private:
    MPI_Comm comm_ = MPI_COMM_NULL;
    int rank_ = 0;
    int size_ = 1;
};

// MPI for the length of a program started by mpirun (nothing otherwise: a
// plain start does not initialise MPI). Finalises when it ends.
class MpiSession {
public:
    MpiSession();
    ~MpiSession();
    MpiSession(const MpiSession&) = delete;
    MpiSession& operator=(const MpiSession&) = delete;
    // The distribution over all processes, or null when not started by mpirun.
    std::shared_ptr<Distribution> world() const { return world_; }

private:
    bool initialised_ = false;
    std::shared_ptr<Distribution> world_;
};

// Whether the environment says the program was started by an MPI launcher.
bool started_by_mpi_launcher();

}  // namespace kestory
