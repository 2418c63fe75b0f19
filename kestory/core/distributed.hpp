#pragma once
// Processes that share the streamed reductions: while a distribution is
// active, every Field::summed_data over records reads only this process's
// contiguous block of the records and the partial sums are added across the
// processes, so each gets the whole result. The core knows no MPI: the
// message passing sits behind this interface (kestory/mpi).
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kestory {

// What went wrong in one process, carried to the others so that all of them
// throw the same error and none waits for a process that has given up.
struct PartFailure {
    int kind = 0;
    std::string message;
};

class Distribution {
public:
    virtual ~Distribution() = default;
    virtual int rank() const = 0;
    virtual int size() const = 0;
    // Collective: every process gives its own failure or none; all get the
    // failure of the lowest failing rank, or none when every part succeeded.
    virtual std::optional<PartFailure> first_failure(const std::optional<PartFailure>& mine) = 0;
    // Collective: element-wise sums and maxima over the processes, in place on every process.
    virtual void sum_all(std::span<double> values) = 0;
    virtual void max_all(std::span<long> values) = 0;
};

// The block of records first..last of `rank` among `size` processes: contiguous,
// in rank order, sizes differing by one at most; empty (first > last) when there
// are more processes than records.
std::pair<long, long> rank_block(long first, long last, int rank, int size);

// The active distribution, or null: none is active, or the caller is already
// inside one process's part of a distributed reduction (nested reductions are local).
Distribution* active_distribution();

// Makes `d` the active distribution while it lives.
class DistributionScope {
public:
    explicit DistributionScope(std::shared_ptr<Distribution> d);
    ~DistributionScope();
    DistributionScope(const DistributionScope&) = delete;
    DistributionScope& operator=(const DistributionScope&) = delete;

private:
    std::shared_ptr<Distribution> previous_;
};

// While it lives, reductions run locally (the part of one process).
class LocalPartScope {
public:
    LocalPartScope();
    ~LocalPartScope();
    LocalPartScope(const LocalPartScope&) = delete;
    LocalPartScope& operator=(const LocalPartScope&) = delete;
};

// Collective: runs `action` in every process and agrees on the outcome: when
// any failed, all throw the failure of the lowest failing rank. A process
// failing outside a reduction meets the others at the next reduction's own
// agreement (the same messages), so none waits for it.
void agree_on_outcome(Distribution& d, const std::function<void()>& action);

// The failure an exception stands for, and the exception of the same kind back.
PartFailure failure_of(std::exception_ptr e);
[[noreturn]] void rethrow_shared(const PartFailure& f);
// Whether `e` is a failure all processes of the last distributed reduction
// threw together (so one of them reports it for all).
bool is_shared_failure(const std::exception& e);

}  // namespace kestory
