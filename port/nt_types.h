// Basic NT kernel types and calling conventions for 32-bit x86, declared here so that the
// drivers build the same way with the NT cross toolchain (image build) and with g++ -m32
// (host build). Only what the miniports and the port driver exchange is declared.
#pragma once

#if !defined(__i386__)
#error "the miniports and their contract are 32-bit x86 only"
#endif

// Fixed-argument port routines and every miniport callback use stdcall (callee pops);
// the variadic routines (ScsiPortNotification, ScsiDebugPrint) use cdecl.
#define NTAPI __attribute__((stdcall))
#define NTCDECL __attribute__((cdecl))

// The entry point is a C symbol (_DriverEntry@8) in the shipped image. In the host build the
// three drivers live side by side in one program, each in its own namespace, so the entry
// point keeps C++ linkage there.
#if defined(VOK_IMAGE_BUILD)
#define MINIPORT_ENTRY_LINKAGE extern "C"
#else
#define MINIPORT_ENTRY_LINKAGE
#endif

typedef void VOID;
typedef void* PVOID;
typedef char CHAR;
typedef char CCHAR;
typedef char* PCHAR;
typedef const char* PCCHAR;
typedef unsigned char UCHAR;
typedef unsigned char* PUCHAR;
typedef unsigned short USHORT;
typedef unsigned short* PUSHORT;
typedef short SHORT;
typedef long LONG;
typedef unsigned long ULONG;
typedef unsigned long* PULONG;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
typedef LONG NTSTATUS;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

static_assert(sizeof(ULONG) == 4, "ULONG is 32 bits on x86 NT");
static_assert(sizeof(PVOID) == 4, "pointers are 32 bits on x86 NT");
static_assert(sizeof(LONGLONG) == 8, "LONGLONG is 64 bits");

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_REVISION_MISMATCH ((NTSTATUS)0xC0000059L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)

// A 64-bit physical address. As a return value it travels in EDX:EAX under the platform's
// ABI; the port-driver stand-in takes care of that for the shipped images.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, PHYSICAL_ADDRESS, SCSI_PHYSICAL_ADDRESS, *PSCSI_PHYSICAL_ADDRESS;

static_assert(sizeof(SCSI_PHYSICAL_ADDRESS) == 8, "physical address is 8 bytes");

// Bus types of the platform's INTERFACE_TYPE.
typedef enum _INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa = 1,
    Eisa = 2,
    MicroChannel = 3,
    TurboChannel = 4,
    PCIBus = 5,
    VMEBus = 6,
    NuBus = 7,
    PCMCIABus = 8,
    CBus = 9,
    MPIBus = 10,
    MPSABus = 11,
    MaximumInterfaceType = 12
} INTERFACE_TYPE;

typedef enum _KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;
typedef enum _DMA_WIDTH { Width8Bits = 0, Width16Bits = 1, Width32Bits = 2, MaximumDmaWidth = 3 } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible = 0, TypeA = 1, TypeB = 2, TypeC = 3, MaximumDmaSpeed = 4 } DMA_SPEED;

static_assert(sizeof(INTERFACE_TYPE) == 4, "enums are 32 bits in the platform's records");
