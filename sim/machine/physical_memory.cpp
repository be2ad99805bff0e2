// Simulated physical memory: one page-aligned host arena, a frame for every allocated page.
//
// Host pages are handed out first-fit, so a block is contiguous in the host as a driver's
// virtual buffer is. Frames come from a frame table: a Contiguous block takes the lowest run
// of consecutive free frames; a Scattered block walks the frames in a fixed permutation
// (a multiplicative stride through the frame numbers) and takes each free frame that is not
// next to a frame the block already holds, so no two pages of the block are physically
// adjacent in either order and the frames of successive pages jump around. Everything
// depends only on the sequence of calls, never on the host.
#include "sim/machine/physical_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr std::uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr std::uint32_t kPageShift = 12;
static_assert((1u << kPageShift) == kPageSize);

}  // namespace

struct PhysicalMemory::Impl {
    std::uint8_t* arena = nullptr;
    std::size_t bytes = 0;
    std::uint32_t pages = 0;
    std::uint32_t physicalBase = 0;
    std::vector<std::uint32_t> frameOfPage;  // host page -> frame, kNoFrame when free
    std::vector<std::uint32_t> pageOfFrame;  // frame -> host page, kNoFrame when free
    std::vector<std::uint32_t> scatterOrder;  // the fixed permutation of frames for Scattered
    struct Block {
        std::uint32_t firstPage;
        std::uint32_t pageCount;
    };
    std::map<const std::uint8_t*, Block> blocks;  // by the pointer allocate() returned

    std::uint32_t pageOf(const void* host) const
    {
        return static_cast<std::uint32_t>((static_cast<const std::uint8_t*>(host) - arena) >> kPageShift);
    }

    std::uint32_t findHostPages(std::uint32_t count) const
    {
        std::uint32_t run = 0;
        for (std::uint32_t page = 0; page < pages; ++page) {
            run = frameOfPage[page] == kNoFrame ? run + 1 : 0;
            if (run == count) return page + 1 - count;
        }
        return kNoFrame;
    }

    bool takeContiguousFrames(std::vector<std::uint32_t>& frames, std::uint32_t count) const
    {
        std::uint32_t run = 0;
        for (std::uint32_t frame = 0; frame < pages; ++frame) {
            run = pageOfFrame[frame] == kNoFrame ? run + 1 : 0;
            if (run == count) {
                for (std::uint32_t i = 0; i < count; ++i) frames.push_back(frame + 1 - count + i);
                return true;
            }
        }
        return false;
    }

    bool takeScatteredFrames(std::vector<std::uint32_t>& frames, std::uint32_t count) const
    {
        std::vector<bool> near(pages, false);  // held by the block or next to a frame it holds
        for (std::uint32_t frame : scatterOrder) {
            if (frames.size() == count) break;
            if (pageOfFrame[frame] != kNoFrame || near[frame]) continue;
            frames.push_back(frame);
            near[frame] = true;
            if (frame > 0) near[frame - 1] = true;
            if (frame + 1 < pages) near[frame + 1] = true;
        }
        return frames.size() == count;
    }

    // Host byte behind the physical address, or nullptr when its frame is not allocated.
    std::uint8_t* hostOf(std::uint32_t physical) const
    {
        std::uint32_t offset = physical - physicalBase;
        if (physical < physicalBase || (offset >> kPageShift) >= pages) return nullptr;
        std::uint32_t page = pageOfFrame[offset >> kPageShift];
        if (page == kNoFrame) return nullptr;
        return arena + (static_cast<std::size_t>(page) << kPageShift) + (offset & (kPageSize - 1));
    }

    bool backed(std::uint32_t physical, std::size_t length) const
    {
        if (static_cast<std::uint64_t>(physical) + length > 0x100000000ull) return false;
        std::uint64_t end = static_cast<std::uint64_t>(physical) + length;
        for (std::uint64_t at = physical; at < end; at = (at | (kPageSize - 1)) + 1) {
            if (hostOf(static_cast<std::uint32_t>(at)) == nullptr) return false;
        }
        return true;
    }
};

namespace {
constexpr std::uintptr_t kPreferredArenaAddress = 0x38000000;  // far from the program, its heap and mmap area
}  // namespace

PhysicalMemory::PhysicalMemory(std::size_t arenaBytes, std::uint32_t physicalBase) : impl_(new Impl)
{
    if (arenaBytes == 0 || arenaBytes % kPageSize != 0 || physicalBase % kPageSize != 0 ||
        static_cast<std::uint64_t>(physicalBase) + arenaBytes > 0x100000000ull) {
        delete impl_;
        throw std::invalid_argument("physical memory: the arena and its base must be whole pages within 4 GB");
    }
    // The arena is asked for at one fixed host address first: buffer and extension addresses
    // then come out the same in every run, and debug texts that print them stay comparable
    // between runs (and between a driver's host build and its image). Another arena alive at
    // the same time simply lands elsewhere.
    void* arena = mmap(reinterpret_cast<void*>(kPreferredArenaAddress), arenaBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (arena == MAP_FAILED || arena != reinterpret_cast<void*>(kPreferredArenaAddress)) {
        if (arena != MAP_FAILED) munmap(arena, arenaBytes);
        arena = mmap(nullptr, arenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    if (arena == MAP_FAILED) {
        delete impl_;
        throw std::bad_alloc();
    }
    impl_->arena = static_cast<std::uint8_t*>(arena);
    impl_->bytes = arenaBytes;
    impl_->pages = static_cast<std::uint32_t>(arenaBytes / kPageSize);
    impl_->physicalBase = physicalBase;
    impl_->frameOfPage.assign(impl_->pages, kNoFrame);
    impl_->pageOfFrame.assign(impl_->pages, kNoFrame);

    // A stride coprime to the frame count visits every frame once; a stride near 0.38 of the
    // count puts successive picks far apart and alternately above and below each other.
    std::uint32_t n = impl_->pages;
    std::uint32_t stride = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(n * 0.381966));
    while (std::gcd(stride, n) != 1) ++stride;
    impl_->scatterOrder.resize(n);
    std::uint64_t at = n / 2;
    for (std::uint32_t i = 0; i < n; ++i) {
        impl_->scatterOrder[i] = static_cast<std::uint32_t>(at);
        at = (at + stride) % n;
    }
}

PhysicalMemory::~PhysicalMemory()
{
    munmap(impl_->arena, impl_->bytes);
    delete impl_;
}

std::uint8_t* PhysicalMemory::allocate(std::uint32_t bytes, Placement placement, std::uint32_t offsetInPage)
{
    if (offsetInPage >= kPageSize) {
        throw std::invalid_argument("physical memory: offset in page " + std::to_string(offsetInPage) +
                                    " is not within a page");
    }
    std::uint64_t span = static_cast<std::uint64_t>(offsetInPage) + std::max<std::uint32_t>(bytes, 1);
    std::uint64_t count64 = (span + kPageSize - 1) / kPageSize;
    if (count64 > impl_->pages) throw std::bad_alloc();
    auto count = static_cast<std::uint32_t>(count64);

    std::uint32_t firstPage = impl_->findHostPages(count);
    if (firstPage == kNoFrame) throw std::bad_alloc();
    std::vector<std::uint32_t> frames;
    frames.reserve(count);
    bool got = placement == Placement::Contiguous ? impl_->takeContiguousFrames(frames, count)
                                                  : impl_->takeScatteredFrames(frames, count);
    if (!got) throw std::bad_alloc();

    for (std::uint32_t i = 0; i < count; ++i) {
        impl_->frameOfPage[firstPage + i] = frames[i];
        impl_->pageOfFrame[frames[i]] = firstPage + i;
    }
    std::uint8_t* first = impl_->arena + (static_cast<std::size_t>(firstPage) << kPageShift);
    std::memset(first, 0, static_cast<std::size_t>(count) << kPageShift);
    std::uint8_t* block = first + offsetInPage;
    impl_->blocks.emplace(block, Impl::Block{firstPage, count});
    return block;
}

void PhysicalMemory::release(std::uint8_t* block)
{
    auto found = impl_->blocks.find(block);
    if (found == impl_->blocks.end()) {
        throw std::invalid_argument("physical memory: release of a block that was not allocated");
    }
    for (std::uint32_t i = 0; i < found->second.pageCount; ++i) {
        std::uint32_t page = found->second.firstPage + i;
        impl_->pageOfFrame[impl_->frameOfPage[page]] = kNoFrame;
        impl_->frameOfPage[page] = kNoFrame;
    }
    impl_->blocks.erase(found);
}

bool PhysicalMemory::contains(const void* host) const
{
    auto* byte = static_cast<const std::uint8_t*>(host);
    return byte >= impl_->arena && byte < impl_->arena + impl_->bytes;
}

std::optional<std::uint32_t> PhysicalMemory::physicalOf(const void* host) const
{
    if (!contains(host)) return std::nullopt;
    std::uint32_t frame = impl_->frameOfPage[impl_->pageOf(host)];
    if (frame == kNoFrame) return std::nullopt;
    auto offset = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(host) - impl_->arena) & (kPageSize - 1);
    return impl_->physicalBase + (frame << kPageShift) + offset;
}

std::uint32_t PhysicalMemory::contiguousRun(const void* host, std::uint32_t maxLength) const
{
    if (!contains(host) || maxLength == 0) return 0;
    std::uint32_t page = impl_->pageOf(host);
    std::uint32_t frame = impl_->frameOfPage[page];
    if (frame == kNoFrame) return 0;
    auto offset = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(host) - impl_->arena) & (kPageSize - 1);
    std::uint64_t run = kPageSize - offset;
    while (run < maxLength && page + 1 < impl_->pages && impl_->frameOfPage[page + 1] != kNoFrame &&
           impl_->frameOfPage[page + 1] == frame + 1) {
        ++page;
        ++frame;
        run += kPageSize;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(run, maxLength));
}

std::uint8_t* PhysicalMemory::hostOf(std::uint32_t physical) const { return impl_->hostOf(physical); }

bool PhysicalMemory::read(std::uint32_t physical, std::span<std::uint8_t> out) const
{
    if (!impl_->backed(physical, out.size())) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        auto at = static_cast<std::uint32_t>(physical + done);
        std::size_t chunk = std::min<std::size_t>(out.size() - done, kPageSize - (at & (kPageSize - 1)));
        std::memcpy(out.data() + done, impl_->hostOf(at), chunk);
        done += chunk;
    }
    return true;
}

bool PhysicalMemory::write(std::uint32_t physical, std::span<const std::uint8_t> in)
{
    if (!impl_->backed(physical, in.size())) return false;
    std::size_t done = 0;
    while (done < in.size()) {
        auto at = static_cast<std::uint32_t>(physical + done);
        std::size_t chunk = std::min<std::size_t>(in.size() - done, kPageSize - (at & (kPageSize - 1)));
        std::memcpy(impl_->hostOf(at), in.data() + done, chunk);
        done += chunk;
    }
    return true;
}

}  // namespace sim
