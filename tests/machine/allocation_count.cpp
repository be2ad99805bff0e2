// The test binary's operator new and delete: plain malloc and free, with a count of the
// allocations made while counting is on.
#include "allocation_count.h"

#include <cstdlib>
#include <new>

namespace {
bool counting = false;
std::uint64_t made = 0;
}  // namespace

namespace sim::allocations {

void start()
{
    made = 0;
    counting = true;
}
std::uint64_t counted() { return made; }
void stop() { counting = false; }

}  // namespace sim::allocations

void* operator new(std::size_t size)
{
    if (counting) ++made;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
