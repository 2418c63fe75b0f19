#pragma once
// When a record was written, as its source counts it: shown beside the record
// number and used to choose a record by its time.
#include <string>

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
};

}  // namespace kestory
