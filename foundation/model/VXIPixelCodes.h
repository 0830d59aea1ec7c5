#pragma once

#include <cstdint>

namespace Vantrel {

// Sample data types. Floating-point samples are normalised: 0.0 is the
// minimum and 1.0 the maximum of their range.
using VXIDataType = int32_t;
inline constexpr VXIDataType VXI_DT_INVALID = 0;
inline constexpr VXIDataType VXI_DT_UINT8 = 1;
inline constexpr VXIDataType VXI_DT_SINT8 = 2;
inline constexpr VXIDataType VXI_DT_UINT16 = 3;
inline constexpr VXIDataType VXI_DT_SINT16 = 4;
inline constexpr VXIDataType VXI_DT_UINT32 = 5;
inline constexpr VXIDataType VXI_DT_SINT32 = 6;
inline constexpr VXIDataType VXI_DT_FLOAT32 = 7;
inline constexpr VXIDataType VXI_DT_FLOAT64 = 8;

// Colour spaces: bits 8-15 the number of colour bands (0xFF variable), bits
// 0-7 the kind, bits 16-17 the alpha flags. Alpha is tested with the mask
// VXI_CS_ALPHA_MASK; premultiplied alpha with VXI_CS_PREMULTIPLIED_BIT.
using VXIColorSpace = int32_t;
inline constexpr VXIColorSpace VXI_CS_NONE = 0;
inline constexpr VXIColorSpace VXI_CS_GRAY = 0x0101;
inline constexpr VXIColorSpace VXI_CS_PALETTE = 0x0102;
inline constexpr VXIColorSpace VXI_CS_RGB = 0x0301;
inline constexpr VXIColorSpace VXI_CS_CMY = 0x0302;
inline constexpr VXIColorSpace VXI_CS_YIQ = 0x0303;
inline constexpr VXIColorSpace VXI_CS_RGBK = 0x0401;
inline constexpr VXIColorSpace VXI_CS_CMYK = 0x0402;
inline constexpr VXIColorSpace VXI_CS_YIQK = 0x0403;
inline constexpr VXIColorSpace VXI_CS_MULTISPECTRAL = 0xFF01;
inline constexpr VXIColorSpace VXI_CS_ALPHA = 0x10000;          // last band is straight alpha
inline constexpr VXIColorSpace VXI_CS_PREMULTIPLIED = 0x30000;  // last band alpha, colours premultiplied
inline constexpr VXIColorSpace VXI_CS_ALPHA_MASK = 0x30000;
inline constexpr VXIColorSpace VXI_CS_PREMULTIPLIED_BIT = 0x20000;

// Meaning of one band.
using VXISampleColor = int32_t;
inline constexpr VXISampleColor VXI_SC_NONE = 0;
inline constexpr VXISampleColor VXI_SC_RED = 1;
inline constexpr VXISampleColor VXI_SC_GREEN = 2;
inline constexpr VXISampleColor VXI_SC_BLUE = 3;
inline constexpr VXISampleColor VXI_SC_CYAN = 4;
inline constexpr VXISampleColor VXI_SC_MAGENTA = 5;
inline constexpr VXISampleColor VXI_SC_YELLOW = 6;
inline constexpr VXISampleColor VXI_SC_BLACK = 7;
inline constexpr VXISampleColor VXI_SC_GRAY = 8;
inline constexpr VXISampleColor VXI_SC_OTHER = 9;
inline constexpr VXISampleColor VXI_SC_ALPHA = 10;
inline constexpr VXISampleColor VXI_SC_PREMULTIPLIED_ALPHA = 11;

}  // namespace Vantrel
