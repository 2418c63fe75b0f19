#pragma once
// When a record was written, as its source counts it: shown beside the record
// number and used to choose a record by its time.
#include <optional>
#include <string>
#include <vector>

namespace kestory {

struct RecordTime {
    // A simulated time (OpenFOAM's time directories) or a step count (the MD code).
    enum class Kind { time, step };
    Kind kind = Kind::time;
    double value = 0;
    // As the source writes it ("0.005", "1000"), so nothing is rounded on the way to the user.
    std::string text;

    // "Time" or "Step".
    std::string name() const { return kind == Kind::step ? "Step" : "Time"; }
    // "Time: 0.005", "Step: 1000".
    std::string label() const { return name() + ": " + text; }

    static RecordTime of_step(long step) { return {Kind::step, static_cast<double>(step), std::to_string(step)}; }
    // The step of record `rec` from a source's list of them; none past its end.
    static std::optional<RecordTime> of_step_in(const std::vector<long>& steps, long rec) {
        if (rec < 0 || static_cast<std::size_t>(rec) >= steps.size()) return std::nullopt;
        return of_step(steps[static_cast<std::size_t>(rec)]);
    }
};

}  // namespace kestory
