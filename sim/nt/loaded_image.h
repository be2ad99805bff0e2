// A shipped NT image mapped into this (32-bit) process and ready to be called: sections
// copied to their RVAs in a fresh page-aligned mapping at any base, base relocations applied
// for the difference to the linked base, the import address table bound by name to the port
// routines given, and each section's pages protected as the section asks (code read/execute,
// read-only data read, data read/write). Several images can be loaded at once, the same one
// more than once; each is unmapped when its LoadedImage goes. The code sections are declared
// patchable to the window trap (sim/machine/trap/window_trap.h), so that a plain access to a
// device window faults once per instruction site; the patches are undone before the pages
// go, so an image loaded later at the same address runs its own bytes.
//
// An image that is not fit to run (image_rules.h) or that cannot be mapped as it stands (a
// section alignment that is not a multiple of the page size) is refused with an ImageError naming the image and
// every problem found.
#pragma once

#include "port/nt_types.h"
#include "sim/nt/pe_file.h"
#include "sim/port/image_routines.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::nt {

// The image's entry point, DriverEntry, under the platform's calling convention (the same
// type as sim::port::DriverEntryFn).
using DriverEntryFn = ULONG(NTAPI*)(PVOID DriverObject, PVOID RegistryPath);

// One import-address-table slot as the loader filled it.
struct BoundImport {
    std::string routine;
    std::uint32_t slotRva = 0;
    void* address = nullptr;
};

class LoadedImage {
public:
    // Loads the file at path. With base, the image is mapped exactly there (the range must be
    // free); otherwise wherever the system places it.
    LoadedImage(const std::filesystem::path& path, std::span<const port::ImageRoutine> routines,
                std::optional<std::uintptr_t> base = std::nullopt);
    LoadedImage(const PeFile& file, std::span<const port::ImageRoutine> routines,
                std::optional<std::uintptr_t> base = std::nullopt);
    ~LoadedImage();
    LoadedImage(LoadedImage&& other) noexcept;
    LoadedImage& operator=(LoadedImage&& other) noexcept;
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;

    const std::string& name() const { return name_; }
    std::uintptr_t base() const { return reinterpret_cast<std::uintptr_t>(base_); }
    std::size_t size() const { return size_; }
    std::uint32_t linkedBase() const { return linkedBase_; }
    bool contains(const void* address) const;
    DriverEntryFn entryPoint() const { return entryPoint_; }
    const std::vector<BoundImport>& imports() const { return imports_; }
    // The address bound for an imported routine, or null when the image does not import it.
    void* boundAddress(std::string_view routine) const;

private:
    void map(const PeFile& file, std::optional<std::uintptr_t> base);
    void copyRelocatedImage(const PeFile& file);
    void bindImports(const PeFile& file, std::span<const port::ImageRoutine> routines);
    void protectSections(const PeFile& file);
    void allowPatching(const PeFile& file);
    void unmap() noexcept;

    std::string name_;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t linkedBase_ = 0;
    DriverEntryFn entryPoint_ = nullptr;
    std::vector<BoundImport> imports_;
};

}  // namespace sim::nt
