#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Transfer results in the HRESULT form that callers of the downloader test
// for: 0x8007 and the 16-bit Win32 or internet error code. VXStatus holds the
// HRESULT's bits.
constexpr VXStatus netStatus(unsigned code) { return static_cast<VXStatus>(0x80070000u | (code & 0xFFFFu)); }

inline constexpr VXStatus VX_NET_OUT_OF_MEMORY = netStatus(8);      // 0x80070008
inline constexpr VXStatus VX_NET_WRITE_FAULT = netStatus(29);       // 0x8007001D
inline constexpr VXStatus VX_NET_DISK_FULL = netStatus(112);        // 0x80070070
inline constexpr VXStatus VX_NET_TOO_LARGE = netStatus(223);        // 0x800700DF, past the body limit
inline constexpr VXStatus VX_NET_LOGIN_DECLINED = netStatus(1223);  // 0x800704C7, a cancelled login
inline constexpr VXStatus VX_NET_TIMEOUT = netStatus(12002);        // 0x80072EE2
inline constexpr VXStatus VX_NET_INTERNAL = netStatus(12004);       // 0x80072EE4
// The literal callers test for a scheme other than http and https.
inline constexpr VXStatus VX_NET_BAD_SCHEME = netStatus(0x2EE9);         // 0x80072EE9
inline constexpr VXStatus VX_NET_NAME_NOT_RESOLVED = netStatus(12007);   // 0x80072EE7
inline constexpr VXStatus VX_NET_CANNOT_CONNECT = netStatus(12029);      // 0x80072EFD
inline constexpr VXStatus VX_NET_CONNECTION_ABORTED = netStatus(12030);  // 0x80072EFE
inline constexpr VXStatus VX_NET_CONNECTION_RESET = netStatus(12031);    // 0x80072EFF
inline constexpr VXStatus VX_NET_CERTIFICATE = netStatus(12055);         // 0x80072F17
inline constexpr VXStatus VX_NET_BAD_REPLY = netStatus(12152);           // 0x80072F78
inline constexpr VXStatus VX_NET_TOO_MANY_REDIRECTS = netStatus(12156);  // 0x80072F7C
inline constexpr VXStatus VX_NET_TLS_CONNECT = netStatus(12157);         // 0x80072F7D

}  // namespace Vantrel
