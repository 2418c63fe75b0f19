/*
 * Keeps three things per thread: the active Distribution, a depth of local parts that hides it,
 * and the text of the last failure rethrown across processes. failure_of turns an exception into a
 * kind code and a message. rethrow_shared turns that pair back into the exception of the same kind
 * and records its text. agree_on_outcome wraps both around Distribution::first_failure so that
 * every process throws the same error. is_shared_failure lets an outer agreement recognise an
 * error already agreed on and pass it up unchanged.
 */
#include "kestory/core/distributed.hpp"

#include <exception>
#include <typeinfo>

#include "kestory/core/exceptions.hpp"

namespace kestory {

namespace {
// Per thread, so that threads can stand for processes (the tests do).
thread_local std::shared_ptr<Distribution> active;
thread_local int local_depth = 0;
// The message of the last failure shared by all processes.
thread_local std::string shared_failure_text;
thread_local bool shared_failure_set = false;

enum Kind : int { kError, kDataNotAvailable, kOutsideRecRange, kFileNotFound, kFileError, kFormatError, kDataMismatch,
                  kProgramExit, kOther };
}  // namespace

// Records 0..9 over 3 processes give base 3 and extra 1, so rank 0 gets 0..3, rank 1 gets 4..6 and
// rank 2 gets 7..9. Records 0..1 over 3 processes give rank 2 start 2 and count 0, so its block is
// 2..1, which is empty.
std::pair<long, long> rank_block(long first, long last, int rank, int size) {
    const long n = last - first + 1;
    const long base = n / size, extra = n % size;
    const long start = first + rank * base + std::min<long>(rank, extra);
    const long count = base + (rank < extra ? 1 : 0);
    return {start, start + count - 1};
}

// Any LocalPartScope alive on this thread hides the distribution, so a reduction nested inside one
// process's part stays local and starts no collective.
Distribution* active_distribution() { return local_depth > 0 ? nullptr : active.get(); }

// The constructor keeps the previously active distribution and the destructor restores it, so
// scopes nest.
DistributionScope::DistributionScope(std::shared_ptr<Distribution> d) : previous_(std::move(active)) { active = std::move(d); }
DistributionScope::~DistributionScope() { active = std::move(previous_); }

LocalPartScope::LocalPartScope() { ++local_depth; }
LocalPartScope::~LocalPartScope() { --local_depth; }

PartFailure failure_of(std::exception_ptr e) {
    // The most derived kinds first: a FileNotFound is also a FileError.
    try {
        std::rethrow_exception(e);
    } catch (const DataNotAvailable& x) { return {kDataNotAvailable, x.what()};
    } catch (const OutsideRecRange& x) { return {kOutsideRecRange, x.what()};
    } catch (const FileNotFound& x) { return {kFileNotFound, x.what()};
    } catch (const FileError& x) { return {kFileError, x.what()};
    } catch (const FormatError& x) { return {kFormatError, x.what()};
    } catch (const DataMismatch& x) { return {kDataMismatch, x.what()};
    } catch (const Error& x) { return {kError, x.what()};
    } catch (const ProgramExit& x) { return {kProgramExit, x.what()};
    } catch (const std::exception& x) { return {kOther, x.what()};
    } catch (...) { return {kOther, "unknown failure"};
    }
}

void rethrow_shared(const PartFailure& f) {
    // The text is recorded before throwing so that is_shared_failure can later match the exception
    // by its message.
    shared_failure_text = f.message;
    shared_failure_set = true;
    switch (f.kind) {
        case kDataNotAvailable: throw DataNotAvailable(f.message);
        case kOutsideRecRange: throw OutsideRecRange(f.message);
        case kFileNotFound: throw FileNotFound(f.message);
        case kFileError: throw FileError(f.message);
        case kFormatError: throw FormatError(f.message);
        case kDataMismatch: throw DataMismatch(f.message);
        case kProgramExit: throw ProgramExit(f.message);
        case kError: throw Error(f.message);
        default: throw std::runtime_error(f.message);
    }
}

void agree_on_outcome(Distribution& d, const std::function<void()>& action) {
    std::optional<PartFailure> mine;
    try {
        action();
    } catch (const std::exception& e) {
        // A failure already agreed on in a nested reduction is passed up as it is, without another
        // round of first_failure.
        if (is_shared_failure(e)) throw;  // all processes have it already
        mine = failure_of(std::current_exception());
    }
    // Every process calls first_failure, whether or not it has a failure of its own, so that the
    // collective call is always matched.
    if (const auto shared = d.first_failure(mine)) rethrow_shared(*shared);
}

bool is_shared_failure(const std::exception& e) { return shared_failure_set && shared_failure_text == e.what(); }

}  // namespace kestory
