#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// Time that grows faster than an input is a stall waiting for a large enough input: tables of
// inputs of growing size, each timed within one run so that only the ratios count.
namespace LinearTime
{
// Seconds a call takes, as little as a busy machine lets it: the fastest of five runs, each
// repeating the call until a few milliseconds have passed.
double secondsPerCall (const std::function<void()>& call);

struct Row
{
    std::size_t bytes;
    double seconds;
};

// Expects each row, in growing size, to take at most 1.5 times as long per byte as the one
// before: twice the input in three times the time at most, where time quadratic in the input
// would take four.
void expectLinear (const std::vector<Row>& rows);
} // namespace LinearTime
