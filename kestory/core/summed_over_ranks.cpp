#include "kestory/core/summed_over_ranks.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "kestory/core/exceptions.hpp"

namespace kestory {

std::optional<Field::Summed> sum_over_ranks(Distribution& d, std::optional<Field::Summed> part, const std::string& source,
                                            SharedCount counts) {
    // The largest and the smallest shape and count of the processes that read
    // records (a block can be empty or all skipped) in one message: the others
    // give the least number.
    constexpr long none = std::numeric_limits<long>::min();
    std::array<long, 14> extremes;
    extremes.fill(none);
    if (part) {
        std::array<long, 7> shape{};
        shape[0] = static_cast<long>(part->sum.dimension());
        for (std::size_t a = 0; a < part->sum.dimension(); ++a) shape[a + 1] = static_cast<long>(part->sum.shape(a));
        shape[6] = static_cast<long>(part->count);
        for (std::size_t k = 0; k < 7; ++k) {
            extremes[k] = shape[k];
            extremes[k + 7] = -shape[k];
        }
    }
    d.max_all(extremes);
    if (extremes[0] == none) return std::nullopt;
    for (std::size_t k = 0; k < 6; ++k)
        if (extremes[k] != -extremes[k + 7]) throw DataMismatch(source + ": the processes read records of different shapes");
    if (counts == SharedCount::same && extremes[6] != -extremes[13])
        throw DataMismatch(source + ": the processes read different records of their parts of the cells");
    if (!part) {
        part.emplace();
        part->sum = array_zeros(std::vector<std::size_t>(extremes.begin() + 1, extremes.begin() + 1 + extremes[0]));
    }
    // The sums and the count travel in one message.
    double* sums = part->sum.data();
    std::vector<double> buffer(sums, sums + part->sum.size());
    buffer.push_back(part->count);
    d.sum_all(buffer);
    std::copy(buffer.begin(), buffer.end() - 1, sums);
    part->count = counts == SharedCount::same ? static_cast<double>(extremes[6]) : buffer.back();
    return part;
}

}  // namespace kestory
