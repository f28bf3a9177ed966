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

// Expects no row, in growing size, to take more than twice as long per byte as any smaller one.
// Time quadratic in the input fails across the tables' spans (the largest input hundreds of times
// the smallest), while a small input timed on a busy machine, a tenth of a millisecond, may take
// three times its share without failing.
void expectLinear (const std::vector<Row>& rows);
} // namespace LinearTime
