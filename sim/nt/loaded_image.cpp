#include "sim/nt/loaded_image.h"

#include "sim/machine/trap/window_trap.h"
#include "sim/nt/image_rules.h"
#include "sim/nt/memory_image.h"
#include "sim/nt/pe_format.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim::nt {

namespace {

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t roundUp(std::size_t value, std::size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

int protectionOf(const PeSection& section)
{
    if (section.executable()) return PROT_READ | PROT_EXEC;
    if (section.writable()) return PROT_READ | PROT_WRITE;
    return PROT_READ;
}

const port::ImageRoutine* findRoutine(std::span<const port::ImageRoutine> routines, std::string_view name)
{
    for (const port::ImageRoutine& routine : routines)
        if (routine.name == name) return &routine;
    return nullptr;
}

}  // namespace

LoadedImage::LoadedImage(const std::filesystem::path& path, std::span<const port::ImageRoutine> routines,
                         std::optional<std::uintptr_t> base)
    : LoadedImage(PeFile::read(path), routines, base)
{}

LoadedImage::LoadedImage(const PeFile& file, std::span<const port::ImageRoutine> routines,
                         std::optional<std::uintptr_t> base)
    : name_(file.name()), linkedBase_(file.imageBase())
{
    std::vector<std::string_view> provided;
    for (const port::ImageRoutine& routine : routines) provided.push_back(routine.name);
    std::vector<std::string> problems = miniportProblems(file, provided);
    // Each section gets its own page protection, so sections must start on page boundaries.
    if (file.sectionAlignment() == 0 || file.sectionAlignment() % pageSize() != 0)
        problems.insert(problems.begin(), "section alignment " + hex(file.sectionAlignment()) +
                                              " is not a multiple of the page size " +
                                              hex(static_cast<std::uint32_t>(pageSize())));
    if (!problems.empty()) {
        std::string message = name_ + ": " + problems.front();
        for (std::size_t index = 1; index < problems.size(); ++index) message += "; " + problems[index];
        throw ImageError(message);
    }

    map(file, base);
    try {
        copyRelocatedImage(file);
        bindImports(file, routines);
        protectSections(file);
        allowPatching(file);
    } catch (...) {
        unmap();
        throw;
    }
    entryPoint_ = reinterpret_cast<DriverEntryFn>(base_ + file.entryPointRva());
}

LoadedImage::~LoadedImage() { unmap(); }

LoadedImage::LoadedImage(LoadedImage&& other) noexcept
    : name_(std::move(other.name_)),
      base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      linkedBase_(other.linkedBase_),
      entryPoint_(std::exchange(other.entryPoint_, nullptr)),
      imports_(std::move(other.imports_))
{}

LoadedImage& LoadedImage::operator=(LoadedImage&& other) noexcept
{
    if (this != &other) {
        unmap();
        name_ = std::move(other.name_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        linkedBase_ = other.linkedBase_;
        entryPoint_ = std::exchange(other.entryPoint_, nullptr);
        imports_ = std::move(other.imports_);
    }
    return *this;
}

void LoadedImage::unmap() noexcept
{
    // forgetPatching puts original bytes back into the code, so it must run while the pages are
    // still mapped.
    if (base_ != nullptr) {
        // A later image may be mapped here: no patch of this one may outlive it.
        WindowTrap::instance().forgetPatching(base(), size_);
        ::munmap(base_, size_);
    }
    base_ = nullptr;
    size_ = 0;
}

bool LoadedImage::contains(const void* address) const
{
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    return base_ != nullptr && value >= base() && value - base() < size_;
}

void* LoadedImage::boundAddress(std::string_view routine) const
{
    for (const BoundImport& import : imports_)
        if (import.routine == routine) return import.address;
    return nullptr;
}

void LoadedImage::map(const PeFile& file, std::optional<std::uintptr_t> base)
{
    const std::size_t size = roundUp(file.sizeOfImage(), pageSize());
    void* wanted = base ? reinterpret_cast<void*>(*base) : nullptr;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (base ? MAP_FIXED_NOREPLACE : 0);
    void* mapping = ::mmap(wanted, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mapping == MAP_FAILED || (base && mapping != wanted)) {
        const int error = errno;
        if (mapping != MAP_FAILED) ::munmap(mapping, size);
        throw ImageError(name_ + ": cannot be mapped" + (base ? " at " + hex(static_cast<std::uint32_t>(*base)) : "") +
                         ": " + std::strerror(mapping == MAP_FAILED ? error : EEXIST));
    }
    base_ = static_cast<std::uint8_t*>(mapping);
    size_ = size;
}

void LoadedImage::copyRelocatedImage(const PeFile& file)
{
    const std::vector<std::uint8_t> memory = memoryImageAt(file, static_cast<std::uint32_t>(base()));
    std::memcpy(base_, memory.data(), memory.size());
}

void LoadedImage::bindImports(const PeFile& file, std::span<const port::ImageRoutine> routines)
{
    for (const PeImport& import : file.imports()) {
        // The lookup finds a routine for each import: the constructor has refused ordinals, other
        // modules and names absent from these same routines.
        const port::ImageRoutine* routine = findRoutine(routines, import.routine);
        const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(routine->address));
        std::memcpy(base_ + import.slotRva, &address, sizeof(address));
        imports_.push_back({import.routine, import.slotRva, routine->address});
    }
}

void LoadedImage::allowPatching(const PeFile& file)
{
    // The code is entered at its entry point, at the relocated addresses that point into it
    // (routines handed to the port driver, jump tables) and at the targets of its own
    // relative branches, which the trap finds itself.
    std::vector<std::uintptr_t> entries{base() + file.entryPointRva()};
    for (const PeRelocation& relocation : file.relocations()) {
        if (relocation.type != pe::kRelocationHighLow) continue;
        std::uint32_t value;
        std::memcpy(&value, base_ + relocation.rva, sizeof(value));
        entries.push_back(value);
    }
    const std::size_t page = pageSize();
    for (const PeSection& section : file.sections()) {
        const std::size_t length = roundUp(section.memorySize(), page);
        if (section.executable() && length != 0)
            WindowTrap::instance().allowPatching(base() + section.virtualAddress, length, entries);
    }
}

void LoadedImage::protectSections(const PeFile& file)
{
    const std::size_t page = pageSize();
    // Everything becomes read-only first, which covers the headers and any gaps that no section
    // claims.
    if (::mprotect(base_, size_, PROT_READ) != 0)
        throw ImageError(name_ + ": cannot protect its pages: " + std::strerror(errno));
    for (const PeSection& section : file.sections()) {
        const std::size_t length = roundUp(section.memorySize(), page);
        if (length != 0 && ::mprotect(base_ + section.virtualAddress, length, protectionOf(section)) != 0)
            throw ImageError(name_ + ": cannot protect section " + section.name + ": " + std::strerror(errno));
    }
}

}  // namespace sim::nt
