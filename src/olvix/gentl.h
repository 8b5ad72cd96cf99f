/*
 * Declares the C types, codes and function pointer types through which a producer library is
 * called after its symbols are looked up by name at run time. The calls follow a hierarchy:
 * initialise the library, open the system, update and open its interfaces, update their device
 * lists, then query or open a device; closing goes the other way. The handles are all plain void
 * pointers, so the compiler does not notice when one kind is passed for another. In the functions
 * that return text, `size` carries the buffer's capacity in and the size the producer reports out.
 */
#pragma once

// The part of the GenICam GenTL C interface that camera discovery uses: the
// types, the enumeration values and the signatures of the functions a
// producer (.cti) exports. The numbers are fixed by the GenTL standard.

#include <cstddef>
#include <cstdint>

namespace olvix::gentl {

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows the callee clears the stack, so a pointer type without this convention would
// corrupt it at each call. Elsewhere the platform's default convention applies and the macro is
// empty.
#define OLVIX_GENTL_CALL __stdcall
#else
#define OLVIX_GENTL_CALL
#endif

using GC_ERROR = std::int32_t;
using bool8_t = std::uint8_t;
using TL_HANDLE = void *;
using IF_HANDLE = void *;
using DEV_HANDLE = void *;
using INFO_DATATYPE = std::int32_t;
using DEVICE_INFO_CMD = std::int32_t;
using DEVICE_ACCESS_FLAGS = std::int32_t;

// The one result treated as success; the failures below are negative.
inline constexpr GC_ERROR GC_ERR_SUCCESS = 0;
inline constexpr GC_ERROR GC_ERR_ERROR = -1001;
inline constexpr GC_ERROR GC_ERR_NOT_INITIALIZED = -1002;
inline constexpr GC_ERROR GC_ERR_NOT_IMPLEMENTED = -1003;
inline constexpr GC_ERROR GC_ERR_RESOURCE_IN_USE = -1004;
inline constexpr GC_ERROR GC_ERR_ACCESS_DENIED = -1005;
inline constexpr GC_ERROR GC_ERR_INVALID_HANDLE = -1006;
inline constexpr GC_ERROR GC_ERR_INVALID_ID = -1007;
inline constexpr GC_ERROR GC_ERR_NO_DATA = -1008;
inline constexpr GC_ERROR GC_ERR_INVALID_PARAMETER = -1009;
inline constexpr GC_ERROR GC_ERR_IO = -1010;
inline constexpr GC_ERROR GC_ERR_TIMEOUT = -1011;
// The numbering jumps from -1011 to -1016. A code between them has no constant here and is shown
// to the user as a bare number, such as "error -1013".
inline constexpr GC_ERROR GC_ERR_BUFFER_TOO_SMALL = -1016;

inline constexpr INFO_DATATYPE INFO_DATATYPE_STRING = 1;

inline constexpr DEVICE_INFO_CMD DEVICE_INFO_ID = 0;
// Asked of the interface with the device's id, so the serial number can be read without opening
// the device.
inline constexpr DEVICE_INFO_CMD DEVICE_INFO_SERIAL_NUMBER = 7;

inline constexpr DEVICE_ACCESS_FLAGS DEVICE_ACCESS_READONLY = 2;

extern "C" {
using PGCInitLib = GC_ERROR(OLVIX_GENTL_CALL *)();
using PGCCloseLib = GC_ERROR(OLVIX_GENTL_CALL *)();
using PGCGetLastError = GC_ERROR(OLVIX_GENTL_CALL *)(GC_ERROR *errorCode, char *text,
                                                     std::size_t *size);
using PTLOpen = GC_ERROR(OLVIX_GENTL_CALL *)(TL_HANDLE *system);
using PTLClose = GC_ERROR(OLVIX_GENTL_CALL *)(TL_HANDLE system);
using PTLUpdateInterfaceList = GC_ERROR(OLVIX_GENTL_CALL *)(TL_HANDLE system, bool8_t *changed,
                                                            std::uint64_t timeoutMs);
using PTLGetNumInterfaces = GC_ERROR(OLVIX_GENTL_CALL *)(TL_HANDLE system, std::uint32_t *count);
using PTLGetInterfaceID = GC_ERROR(OLVIX_GENTL_CALL *)(TL_HANDLE system, std::uint32_t index,
                                                       char *id, std::size_t *size);
using PTLOpenInterface = GC_ERROR(OLVIX_GENTL_CALL *)(TL_HANDLE system, const char *id,
                                                      IF_HANDLE *interface_);
using PIFClose = GC_ERROR(OLVIX_GENTL_CALL *)(IF_HANDLE interface_);
using PIFUpdateDeviceList = GC_ERROR(OLVIX_GENTL_CALL *)(IF_HANDLE interface_, bool8_t *changed,
                                                         std::uint64_t timeoutMs);
using PIFGetNumDevices = GC_ERROR(OLVIX_GENTL_CALL *)(IF_HANDLE interface_, std::uint32_t *count);
using PIFGetDeviceID = GC_ERROR(OLVIX_GENTL_CALL *)(IF_HANDLE interface_, std::uint32_t index,
                                                    char *id, std::size_t *size);
using PIFGetDeviceInfo = GC_ERROR(OLVIX_GENTL_CALL *)(IF_HANDLE interface_, const char *deviceId,
                                                      DEVICE_INFO_CMD what, INFO_DATATYPE *type,
                                                      void *buffer, std::size_t *size);
using PIFOpenDevice = GC_ERROR(OLVIX_GENTL_CALL *)(IF_HANDLE interface_, const char *deviceId,
                                                   DEVICE_ACCESS_FLAGS access, DEV_HANDLE *device);
using PDevClose = GC_ERROR(OLVIX_GENTL_CALL *)(DEV_HANDLE device);
}

} // namespace olvix::gentl
