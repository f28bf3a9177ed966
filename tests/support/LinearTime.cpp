#include "support/LinearTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace LinearTime
{
double secondsPerCall (const std::function<void()>& call)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto runLength = std::chrono::milliseconds (5);
    double fastest = 1.0e9;

    for (int run = 0; run < 5; ++run)
    {
        const auto start = Clock::now();
        int calls = 0;

        do
        {
            call();
            ++calls;
        } while (Clock::now() - start < runLength);

        fastest = std::min (fastest, std::chrono::duration<double> (Clock::now() - start).count() / calls);
    }

    return fastest;
}

void expectLinear (const std::vector<Row>& rows)
{
    for (std::size_t j = 1; j < rows.size(); ++j)
    {
        for (std::size_t i = 0; i < j; ++i)
        {
            const auto& smaller = rows[i];
            const auto& larger = rows[j];
            const auto inputRatio = (double) larger.bytes / (double) smaller.bytes;

            EXPECT_LE (larger.seconds, 2.0 * inputRatio * smaller.seconds)
                << larger.bytes << " bytes took " << larger.seconds << " s, " << smaller.bytes << " bytes " << smaller.seconds << " s";
        }
    }
}
} // namespace LinearTime
