#pragma once

#include <cstdint>

namespace Vantrel {

// Result of nearly every operation: 0 is success, anything else a code from
// the table below; statusText (VXStatusText.h) gives each code's message for
// logs and tools. Callers pass a code they cannot handle up unchanged.
//
// Codes are grouped by area: general 1-9, wavelet container 2000s, base
// services 3000s, raster formats 7000s, RZ2 decoder 8000s (and 9014), RZ2
// stream sections 32000s, image model and what is built on it 50000s and
// 51000s, streams 145000s. The numbers are part of what callers and the
// About box show, so they never change.
//
// The status is a one-member type rather than a bare int32_t so that the
// compiler flags every call whose status is ignored ([[nodiscard]] on the
// type reaches every function, virtual, lambda and std::function returning
// it, without marking each declaration). It converts both ways with the
// integer codes, so comparisons, switches, arithmetic on code ranges and
// printing with streams keep working unchanged. Two constructs need care:
// a ?: mixing a status with a bare integer is ambiguous (convert one side),
// and printf-style calls take int(status).
// A status dropped on purpose is written `(void)call(); // why`.
class [[nodiscard]] VXStatus {
 public:
  VXStatus() = default;
  constexpr VXStatus(int32_t code) noexcept : code_(code) {}
  constexpr operator int32_t() const noexcept { return code_; }

 private:
  int32_t code_;
};

inline constexpr VXStatus VX_OK = 0;

// General codes.
inline constexpr VXStatus VX_ERR_FAILURE = 1;
inline constexpr VXStatus VX_ERR_UNKNOWN_REQUEST = 2;
inline constexpr VXStatus VX_ERR_BAD_PARAM = 3;
inline constexpr VXStatus VX_ERR_NOT_INITIALIZED = 4;
inline constexpr VXStatus VX_ERR_SYSTEM = 5;
inline constexpr VXStatus VX_ERR_NULL_ARG = 7;
inline constexpr VXStatus VX_ERR_NO_MEMORY = 8;
inline constexpr VXStatus VX_ERR_NOT_IN_MODE = 9;

// Signals: codes that callers test for and that are not failures where they
// are tested.
inline constexpr VXStatus VX_SIG_DEFER_WRITE = 2025;
inline constexpr VXStatus VX_SIG_NOTHING_TO_REQUEST = 32006;
inline constexpr VXStatus VX_SIG_TAG_NOT_FOUND = 50503;
inline constexpr VXStatus VX_SIG_BOX_ABSENT = 50911;
inline constexpr VXStatus VX_SIG_INTERRUPTED = 51501;

// Wavelet container, its decoder, writer and Orxlet client (2000s).
inline constexpr VXStatus VX_ERR_RZ3_READ = 2001;
inline constexpr VXStatus VX_ERR_RZ3_WRITE = 2002;
inline constexpr VXStatus VX_ERR_RZ3_STREAM_POSITION = 2004;
inline constexpr VXStatus VX_ERR_RZ3_MALFORMED = 2005;
inline constexpr VXStatus VX_ERR_RZ3_NOT_CONTAINER = 2006;
inline constexpr VXStatus VX_ERR_RZ3_OUT_OF_RANGE = 2009;
inline constexpr VXStatus VX_ERR_RZ3_MISSING_PART = 2010;
inline constexpr VXStatus VX_ERR_RZ3_NOT_FOUND = 2012;
inline constexpr VXStatus VX_ERR_RZ3_UNSUPPORTED = 2014;
inline constexpr VXStatus VX_ERR_RZ3_UNSUPPORTED_TABLE = 2015;
inline constexpr VXStatus VX_ERR_RZ3_UNEXPECTED_REPLY = 2017;
inline constexpr VXStatus VX_ERR_RZ3_SERVER_ERROR = 2018;
inline constexpr VXStatus VX_ERR_RZ3_INFO_MISMATCH = 2019;
inline constexpr VXStatus VX_ERR_RZ3_LEVEL_OVERFLOW = 2020;
inline constexpr VXStatus VX_ERR_RZ3_INVALID_VALUE = 2024;
inline constexpr VXStatus VX_ERR_RZ3_BAND_MISMATCH = 2026;
inline constexpr VXStatus VX_ERR_RZ3_TOO_MANY_LEVELS = 2027;
inline constexpr VXStatus VX_ERR_RZ3_ZERO_COUNT = 2028;

// Base services (3000s).
inline constexpr VXStatus VX_ERR_MISSING_OBJECT = 3001;
inline constexpr VXStatus VX_ERR_SECTION_LOCK_INIT = 3010;
inline constexpr VXStatus VX_ERR_MUTEX_WAIT = 3021;
inline constexpr VXStatus VX_ERR_MUTEX_RELEASE = 3022;
inline constexpr VXStatus VX_ERR_FILE_DELETE = 3030;
inline constexpr VXStatus VX_ERR_DIRECTORY_CREATE = 3032;
inline constexpr VXStatus VX_ERR_URL_NOT_FILE = 3050;

// Raster formats (7000s).
inline constexpr VXStatus VX_ERR_IMAGELET_FORMAT = 7003;
inline constexpr VXStatus VX_ERR_JPEG_CALLBACK_1 = 7006;
inline constexpr VXStatus VX_ERR_JPEG_CALLBACK_2 = 7007;
inline constexpr VXStatus VX_ERR_JPEG_CALLBACK_3 = 7008;
inline constexpr VXStatus VX_ERR_RASTER_OPEN = 7012;
inline constexpr VXStatus VX_ERR_TIFF_MISSING_FIELD = 7014;
inline constexpr VXStatus VX_ERR_BMP_ONE_BIT = 7120;
inline constexpr VXStatus VX_ERR_BMP_LOAD = 7121;
inline constexpr VXStatus VX_ERR_BMP_DIB = 7122;
inline constexpr VXStatus VX_ERR_BMP_RLE_DAMAGED = 7123;
inline constexpr VXStatus VX_ERR_JPEG_DECODE = 7251;
inline constexpr VXStatus VX_ERR_JPEG_LIBRARY = 7252;
inline constexpr VXStatus VX_ERR_JPEG_DAMAGED = 7253;
inline constexpr VXStatus VX_ERR_TIFF_LAYOUT = 7339;
inline constexpr VXStatus VX_ERR_TIFF_PLANAR_CONFIG = 7340;
inline constexpr VXStatus VX_ERR_TIFF_BITS_PER_SAMPLE = 7341;
inline constexpr VXStatus VX_ERR_TIFF_SAMPLE_FORMAT = 7346;
inline constexpr VXStatus VX_ERR_TIFF_SHORT_DATA = 7349;
inline constexpr VXStatus VX_ERR_TIFF_CORRUPT = 7350;

// RZ2 decoder and file reader (8000s, 9014). The decoder's consistency
// checks in the ranges 8011-8016 and 8024-8028 use the first code of the
// range plus the check's index.
inline constexpr VXStatus VX_ERR_RZ2_SUBBAND_INDEX = 8001;
inline constexpr VXStatus VX_ERR_RZ2_BLOCK_POSITION = 8008;
inline constexpr VXStatus VX_ERR_RZ2_BLOCK_POSITION_2 = 8009;
inline constexpr VXStatus VX_ERR_RZ2_DESCRIPTOR_FIRST = 8011;
inline constexpr VXStatus VX_ERR_RZ2_DESCRIPTOR_LAST = 8016;
inline constexpr VXStatus VX_ERR_RZ2_TREE_CHECK = 8017;
inline constexpr VXStatus VX_ERR_RZ2_BOUNDS = 8018;
inline constexpr VXStatus VX_ERR_RZ2_BOUNDS_2 = 8019;
inline constexpr VXStatus VX_ERR_RZ2_RECONSTRUCT_CHECK = 8020;
inline constexpr VXStatus VX_ERR_RZ2_BLOCK_MARKER = 8021;
inline constexpr VXStatus VX_ERR_RZ2_BLOCK_LENGTH = 8022;
inline constexpr VXStatus VX_ERR_RZ2_SUBBAND_EXTENT = 8023;
inline constexpr VXStatus VX_ERR_RZ2_MERGE_FIRST = 8024;
inline constexpr VXStatus VX_ERR_RZ2_MERGE_LAST = 8028;
inline constexpr VXStatus VX_ERR_RZ2_STREAM_END = 8040;
inline constexpr VXStatus VX_ERR_RZ2_READ = 8101;
inline constexpr VXStatus VX_ERR_RZ2_SEEK = 8103;
inline constexpr VXStatus VX_ERR_RZ2_MAGIC = 8104;
inline constexpr VXStatus VX_ERR_RZ2_VERSION = 8105;
inline constexpr VXStatus VX_ERR_RZ2_MARKER = 8106;
inline constexpr VXStatus VX_ERR_RZ2_CATCH_ALL = 8114;
inline constexpr VXStatus VX_ERR_RZ2_HEADER = 8117;
inline constexpr VXStatus VX_ERR_RZ2_OUTPUT_TYPE = 8118;
inline constexpr VXStatus VX_ERR_RZ2_NO_MEMORY = 9014;

// RZ2 streamed reader and stream sections (32000s).
inline constexpr VXStatus VX_ERR_RZ2S_CATCH_ALL_DATA = 32001;
inline constexpr VXStatus VX_ERR_RZ2S_REGION_OVERFLOW = 32005;
inline constexpr VXStatus VX_ERR_RZ2S_CATCH_ALL_REQUEST = 32007;
inline constexpr VXStatus VX_ERR_RZ2S_MESSAGE = 32008;
inline constexpr VXStatus VX_ERR_RZ2S_STREAM_KIND = 32014;
inline constexpr VXStatus VX_ERR_RZ2S_SECTION_MARKER = 32016;
inline constexpr VXStatus VX_ERR_RZ2S_SECTION_KIND = 32017;

// Image model (500xx, 501xx).
inline constexpr VXStatus VX_ERR_DATA_TYPE = 50001;
inline constexpr VXStatus VX_ERR_WRITER_NO_STREAM = 50002;
inline constexpr VXStatus VX_ERR_MERGE_MODE = 50003;
inline constexpr VXStatus VX_ERR_WRITER_OPEN = 50004;
inline constexpr VXStatus VX_ERR_WORLD_FILE_WRITE = 50005;
inline constexpr VXStatus VX_ERR_WORLD_FILE_READ = 50006;
inline constexpr VXStatus VX_ERR_GEOREFERENCE_VALUE = 50007;
inline constexpr VXStatus VX_ERR_ROW_TABLE = 50008;
inline constexpr VXStatus VX_ERR_WORLD_FILE_NAME = 50010;
inline constexpr VXStatus VX_ERR_WRITER_NO_OUTPUT = 50011;
inline constexpr VXStatus VX_ERR_EMPTY_STRIP = 50012;
inline constexpr VXStatus VX_ERR_SCENE_INVALID = 50013;
inline constexpr VXStatus VX_ERR_SCENE_OUTSIDE = 50014;
inline constexpr VXStatus VX_ERR_MAGNIFICATION = 50015;
inline constexpr VXStatus VX_ERR_PIXEL_DATA_TYPE = 50016;
inline constexpr VXStatus VX_ERR_PIXEL_COLOR_SPACE = 50017;
inline constexpr VXStatus VX_ERR_PIXEL_BANDS = 50018;
inline constexpr VXStatus VX_ERR_RZ3_COLOR_SPACE = 50019;
inline constexpr VXStatus VX_ERR_METADATA_TYPE = 50021;
inline constexpr VXStatus VX_ERR_BUFFER_TOO_SMALL = 50027;
inline constexpr VXStatus VX_ERR_METADATA_VALUE = 50028;
inline constexpr VXStatus VX_ERR_METADATA_SHAPE = 50029;
inline constexpr VXStatus VX_ERR_DIMENSION_OVERFLOW = 50115;

// Filters (502xx).
inline constexpr VXStatus VX_ERR_COLOR_DATA_TYPE = 50201;
inline constexpr VXStatus VX_ERR_COLOR_SPACE_PAIR = 50202;
inline constexpr VXStatus VX_ERR_FILTER_SETUP = 50203;
inline constexpr VXStatus VX_ERR_RANGE_DATA_TYPE = 50204;
inline constexpr VXStatus VX_ERR_MOSAIC_X_RESOLUTION = 50206;
inline constexpr VXStatus VX_ERR_MOSAIC_Y_RESOLUTION = 50207;
inline constexpr VXStatus VX_ERR_MOSAIC_RTREE = 50216;
inline constexpr VXStatus VX_ERR_RANGE_NOT_FOUND = 50217;
inline constexpr VXStatus VX_ERR_BAND_INDEX = 50231;
inline constexpr VXStatus VX_ERR_MULTIRES_MAPPING = 50232;
inline constexpr VXStatus VX_ERR_COLOR_CHAIN = 50239;

// GDAL-backed reader (503xx).
inline constexpr VXStatus VX_ERR_GDAL_CATCH_ALL_CREATE = 50301;
inline constexpr VXStatus VX_ERR_GDAL_DATA_TYPE = 50302;
inline constexpr VXStatus VX_ERR_GDAL_CATCH_ALL_DECODE = 50304;
inline constexpr VXStatus VX_ERR_GDAL_BUFFER = 50307;
inline constexpr VXStatus VX_ERR_GDAL_READ = 50310;
inline constexpr VXStatus VX_ERR_GDAL_COLOR_INTERP = 50312;
inline constexpr VXStatus VX_ERR_GDAL_PALETTE = 50313;
inline constexpr VXStatus VX_ERR_GDAL_BAND_DATA_TYPE = 50314;
inline constexpr VXStatus VX_ERR_GDAL_MIXED_TYPES = 50315;
inline constexpr VXStatus VX_ERR_GDAL_NO_GEOTRANSFORM = 50316;

// Image writers (504xx).
inline constexpr VXStatus VX_ERR_TIFFW_OPEN = 50401;
inline constexpr VXStatus VX_ERR_WRITER_COLOR_SPACE = 50402;
inline constexpr VXStatus VX_ERR_WRITER_DATA_TYPE = 50403;
inline constexpr VXStatus VX_ERR_WRITER_ROW_BUFFER = 50404;
inline constexpr VXStatus VX_ERR_TIFFW_WRITE = 50410;
inline constexpr VXStatus VX_ERR_TIFFW_LIBRARY = 50411;
inline constexpr VXStatus VX_ERR_TIFFW_DATA_TYPE = 50413;
inline constexpr VXStatus VX_ERR_TIFFW_SCANLINE = 50414;
inline constexpr VXStatus VX_ERR_TIFFW_RESOURCE = 50416;
inline constexpr VXStatus VX_ERR_TIFFW_MISSING_VALUE = 50417;
inline constexpr VXStatus VX_ERR_WRITER_PRECONDITION = 50440;
inline constexpr VXStatus VX_ERR_WRITER_PRECONDITION_2 = 50450;
inline constexpr VXStatus VX_ERR_WRITER_LONGJMP = 50460;
// 50462/50463 belong to the GIF writer and 50464/50465 to the PNG writer,
// as those writers report them.
inline constexpr VXStatus VX_ERR_GIFW_WRITE = 50462;
inline constexpr VXStatus VX_ERR_GIFW_OTHER = 50463;
inline constexpr VXStatus VX_ERR_PNGW_CREATE = 50464;
inline constexpr VXStatus VX_ERR_PNGW_LIBRARY = 50465;

// Metadata (505xx; 50503 is a signal above).
inline constexpr VXStatus VX_ERR_METADATA_MERGE = 50501;
inline constexpr VXStatus VX_ERR_TAG_PRESENT = 50504;
inline constexpr VXStatus VX_ERR_CLASSIC_METADATA = 50505;
inline constexpr VXStatus VX_ERR_METADATA_MISSING = 50507;

// Wavelet reader front ends (506xx).
inline constexpr VXStatus VX_ERR_WAVELET_COLOR_SPACE = 50601;
inline constexpr VXStatus VX_ERR_WAVELET_DATA_TYPE = 50602;
inline constexpr VXStatus VX_ERR_WAVELET_GENERATION = 50603;
inline constexpr VXStatus VX_ERR_WAVELET_STREAM_SETUP = 50605;
inline constexpr VXStatus VX_ERR_WAVELET_NOT_READABLE = 50607;
inline constexpr VXStatus VX_ERR_WAVELET_CREATE = 50608;
inline constexpr VXStatus VX_ERR_WAVELET_FORMAT_KIND = 50612;
inline constexpr VXStatus VX_ERR_WAVELET_OPEN_PATH = 50613;
inline constexpr VXStatus VX_ERR_WAVELET_VERSION = 50614;
inline constexpr VXStatus VX_ERR_WAVELET_STREAM_V4 = 50617;

// JPEG 2000 (509xx; 50911 is a signal above).
inline constexpr VXStatus VX_ERR_J2K_COMPONENT_COUNT = 50902;
inline constexpr VXStatus VX_ERR_J2K_BIT_DEPTH = 50903;
inline constexpr VXStatus VX_ERR_J2K_CATCH_ALL = 50904;
inline constexpr VXStatus VX_ERR_J2K_FATAL = 50905;
inline constexpr VXStatus VX_ERR_J2K_DECODE_START = 50906;
// Decoding the codestream would cost more work than any real encoder's
// output does (refused at open when its headers show it).
inline constexpr VXStatus VX_ERR_J2K_TOO_COSTLY = 50907;
// The temporary file of decoded samples could not be made or written (a
// full disc) or read back.
inline constexpr VXStatus VX_ERR_J2K_SPILL = 50908;
// The folder of that file does not exist or cannot be written.
inline constexpr VXStatus VX_ERR_J2K_SPILL_FOLDER = 50909;
// A JP2 box cannot be read (its length leaves what holds it), or the
// codestream box stands only inside a header box.
inline constexpr VXStatus VX_ERR_J2K_BOX_READ = 50910;
inline constexpr VXStatus VX_ERR_J2K_LAYOUT = 50920;
inline constexpr VXStatus VX_ERR_J2K_COMPONENTS_DIFFER = 50926;
// A JP2's image header box and its codestream disagree on the image's size,
// components or depth.
inline constexpr VXStatus VX_ERR_J2K_HEADER_DIFFERS = 50927;
// A JP2's colour description cannot be applied: its palette (entries
// deeper than 16 bits or past its box, a component map naming what does
// not exist), sYCC not made of three different components taken
// directly, or bands that mix signed and unsigned samples.
inline constexpr VXStatus VX_ERR_J2K_PALETTE = 50928;
// A JP2's channel definition names a channel or a colour that does not
// exist, names one twice, or leaves one out.
inline constexpr VXStatus VX_ERR_J2K_CHANNELS = 50929;
// The codestream's main header is damaged in its packed packet headers
// (PPM): their indices repeat or skip one, or their Nppm lengths do not
// add up to the data they hold.
inline constexpr VXStatus VX_ERR_J2K_PACKED_HEADERS = 50931;
inline constexpr VXStatus VX_ERR_JPIP_EVENT = 50944;
inline constexpr VXStatus VX_ERR_J2K_FILE_MISSING = 50950;
inline constexpr VXStatus VX_ERR_J2K_FILE_READ = 50951;
inline constexpr VXStatus VX_ERR_J2K_NO_STREAM = 50952;
inline constexpr VXStatus VX_ERR_J2K_STATE = 50953;
inline constexpr VXStatus VX_ERR_J2K_COMPONENT_INDEX = 50954;
inline constexpr VXStatus VX_ERR_JPIP_NOT_CONNECTED = 50971;
inline constexpr VXStatus VX_ERR_J2K_CHUNK_BOX = 50983;

// Spatial references and TIFF tag directory (513xx).
inline constexpr VXStatus VX_ERR_TIFF_DIR_SHORT_READ = 51301;
inline constexpr VXStatus VX_ERR_SRS_TEXT = 51304;
inline constexpr VXStatus VX_ERR_SRS_EPSG = 51305;
inline constexpr VXStatus VX_ERR_SRS_GDAL_DATA = 51306;
inline constexpr VXStatus VX_ERR_SRS_PROJSO = 51307;
inline constexpr VXStatus VX_ERR_SRS_TRANSFORMER = 51310;
inline constexpr VXStatus VX_ERR_SRS_TRANSFORM = 51311;
inline constexpr VXStatus VX_ERR_SRS_PARSE = 51312;
// GDAL could not be loaded: what needs it (coordinate systems, GeoTIFF keys,
// files read through GDAL) cannot be done.
inline constexpr VXStatus VX_ERR_GDAL_UNAVAILABLE = 51320;

// Viewer and JPIP downloader (515xx; 51501 is a signal above).
inline constexpr VXStatus VX_ERR_VIEWER_ALLOC = 51503;
inline constexpr VXStatus VX_ERR_VIEWER_TASK_ALLOC = 51505;
inline constexpr VXStatus VX_ERR_VIEWER_CANCELLED = 51506;
inline constexpr VXStatus VX_ERR_JPIP_WAIT = 51510;
inline constexpr VXStatus VX_ERR_JPIP_NOT_READY = 51511;
inline constexpr VXStatus VX_ERR_VIEWER_READ = 51513;
inline constexpr VXStatus VX_ERR_VIEWER_JOB = 51516;

// Streams (145000s).
inline constexpr VXStatus VX_ERR_STREAM_NO_PATH = 145003;
inline constexpr VXStatus VX_ERR_STREAM_BAD_ARG = 145011;
inline constexpr VXStatus VX_ERR_STREAM_OPEN_STATE = 145012;
inline constexpr VXStatus VX_ERR_STREAM_NO_MEMORY = 145013;
// A file stream opened again (or a clone of it opened) found another file
// at its path, or the file changed in place, since its first open.
inline constexpr VXStatus VX_ERR_STREAM_FILE_CHANGED = 145014;
// The file a stream that reads first opened has no name at its path any
// more (deleted, or its folder moved) and is not held open to finish from.
inline constexpr VXStatus VX_ERR_STREAM_FILE_REMOVED = 145015;

// A server's reply other than 200 OK, as the downloader returns it: the
// HRESULT form of HTTP's facility, 0x8019 and the reply's three-digit status
// (0x80190194 for 404). A status outside 100 to 999 is no HTTP status.
constexpr uint32_t kHttpReplyFacility = 0x80190000u;
constexpr VXStatus httpReplyStatus(int httpStatus) {
  return static_cast<VXStatus>(int32_t(kHttpReplyFacility | (uint32_t(httpStatus) & 0xFFFFu)));
}
// The HTTP status a reply status holds; 0 for any other status.
constexpr int httpStatusOf(VXStatus status) {
  const auto bits = static_cast<uint32_t>(int32_t(status));
  const int code = int(bits & 0xFFFFu);
  return (bits & 0xFFFF0000u) == kHttpReplyFacility && code >= 100 && code <= 999 ? code : 0;
}

// Whether a status says that data never arrived rather than that the data
// are damaged: a transfer that failed (the downloader's HRESULT forms,
// 0x8007xxxx: a reply cut, a connection lost, a time-out; 0x8019xxxx: a
// server that answered with an error status) or a JPIP connection that is
// gone. Reading a smaller piece of the image cannot help such a read, and
// the same read may succeed later.
constexpr bool isTransferFailure(VXStatus status) {
  const auto bits = static_cast<uint32_t>(int32_t(status));
  return (bits & 0xFFFF0000u) == 0x80070000u || httpStatusOf(status) != 0 ||
         status == VX_ERR_JPIP_NOT_CONNECTED || status == VX_ERR_JPIP_WAIT || status == VX_ERR_JPIP_NOT_READY;
}

// The waits before data that never arrived are asked for again, the same
// for every network source (the tile cache's failed transfers, a JPIP
// window): the first after one failure, doubled after each further failure
// in a row, up to the last, which then repeats.
inline constexpr int kTransferFirstRetryMs = 1000;
inline constexpr int kTransferLastRetryMs = 8000;
// The wait after `failures` failures in a row (1 or more).
constexpr int64_t transferRetryWaitMs(uint32_t failures, int64_t firstMs = kTransferFirstRetryMs,
                                      int64_t lastMs = kTransferLastRetryMs) {
  int64_t wait = firstMs < 1 ? 1 : firstMs;
  for (uint32_t i = 1; i < failures && wait < lastMs; ++i) wait *= 2;
  return wait < lastMs ? wait : lastMs;
}
// The failures in a row by which every wait of the series has passed once
// (1, 2, 4 and 8 s: the fifth): a task that cannot wait for ever (an export)
// gives up then.
constexpr uint32_t transferRetryRounds(int64_t firstMs = kTransferFirstRetryMs,
                                       int64_t lastMs = kTransferLastRetryMs) {
  uint32_t rounds = 1;
  while (transferRetryWaitMs(rounds, firstMs, lastMs) < lastMs) ++rounds;
  return rounds + 1;
}
static_assert(transferRetryRounds() == 5, "1, 2, 4 and 8 s, then the fifth failure");

}  // namespace Vantrel
