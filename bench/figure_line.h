// The one line format every benchmark ends its figures with, so that scripts/bench.sh can
// gather them into one table: a figure, its unit, the limit it is measured against and that
// limit's value. The ratio is the figure over the limit.
#pragma once

#include <cstdio>

namespace bench {

inline void printFigure(const char* name, double value, const char* unit, const char* limitName, double limit)
{
    std::printf("@figure|%s|%.6g|%s|%s|%.6g\n", name, value, unit, limitName, limit);
}

}  // namespace bench
