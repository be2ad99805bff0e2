// The callable an event runs. Models schedule small lambdas (an object pointer and a tag or
// two), so the callable lives inside the event's slot: scheduling, running and cancelling
// an event allocate nothing. A callable too large for the slot is kept on the heap instead,
// which only the rare paths that capture a whole request do.
//
// A callable with nothing to destroy (most of them: pointers and numbers) leaves no destroy
// hook, so that freeing its slot is a test of one pointer.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace sim {

class EventAction {
public:
    static constexpr std::size_t kInlineBytes = 40;

    EventAction() = default;
    EventAction(const EventAction&) = delete;
    EventAction& operator=(const EventAction&) = delete;
    ~EventAction() { reset(); }

    bool empty() const { return run_ == nullptr; }

    // Stores a callable in an empty action (the clock only fills slots it has freed).
    template <typename F>
    void emplace(F&& action)
    {
        using Stored = std::decay_t<F>;
        assert(empty());
        if constexpr (fitsInline<Stored>()) {
            ::new (static_cast<void*>(storage_)) Stored(std::forward<F>(action));
            run_ = [](void* self) { (*std::launder(static_cast<Stored*>(self)))(); };
            if constexpr (std::is_trivially_destructible_v<Stored>) {
                destroy_ = nullptr;
            } else {
                destroy_ = [](void* self) { std::launder(static_cast<Stored*>(self))->~Stored(); };
            }
        } else {
            using Boxed = std::unique_ptr<Stored>;
            ::new (static_cast<void*>(storage_)) Boxed(std::make_unique<Stored>(std::forward<F>(action)));
            run_ = [](void* self) { (**std::launder(static_cast<Boxed*>(self)))(); };
            destroy_ = [](void* self) { std::launder(static_cast<Boxed*>(self))->~Boxed(); };
        }
    }

    void operator()() { run_(storage_); }

    void reset()
    {
        if (destroy_ != nullptr) {
            destroy_(storage_);
            destroy_ = nullptr;
        }
        run_ = nullptr;
    }

private:
    template <typename Stored>
    static constexpr bool fitsInline()
    {
        return sizeof(Stored) <= kInlineBytes && alignof(Stored) <= alignof(std::max_align_t);
    }

    alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
    void (*run_)(void*) = nullptr;
    void (*destroy_)(void*) = nullptr;
};

}  // namespace sim
