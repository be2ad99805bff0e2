// The events a device model has on the machine's clock. A model schedules its own work
// through a ModelEvents it owns; cancelAll() on a reset takes every one still pending off
// the clock, and so does the destructor, so no event ever runs against a state that a reset
// has replaced or against a model that is gone. A model keeps a second one for what happens
// to it from outside (another device's bus reset, a line glitch): those survive the board's
// resets and end with the model.
#pragma once

#include "sim/machine/clock.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace sim::boards {

class ModelEvents {
public:
    explicit ModelEvents(Clock& clock) : clock_(clock) {}
    ~ModelEvents() { cancelAll(); }
    ModelEvents(const ModelEvents&) = delete;
    ModelEvents& operator=(const ModelEvents&) = delete;

    template <typename Action>
    Clock::EventId at(SimTime when, Action&& action)
    {
        const std::uint32_t index = takeIndex();
        const Clock::EventId id = clock_.schedule(when, [this, index, action = std::forward<Action>(action)]() mutable {
            releaseIndex(index);
            action();
        });
        pending_[index] = id;
        return id;
    }
    template <typename Action>
    Clock::EventId after(SimTime delay, Action&& action)
    {
        return at(clock_.now() + delay, std::forward<Action>(action));
    }

    // False when the event has run already or was never scheduled here.
    bool cancel(Clock::EventId id);
    void cancelAll();

private:
    std::uint32_t takeIndex();
    void releaseIndex(std::uint32_t index);

    Clock& clock_;
    std::vector<Clock::EventId> pending_;  // by index; 0 where the entry is free
    std::vector<std::uint32_t> free_;
};

}  // namespace sim::boards
