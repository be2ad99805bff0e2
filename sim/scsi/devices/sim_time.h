#pragma once
// The devices count time in the machine's virtual nanoseconds.
#include "sim/machine/sim_time.h"
