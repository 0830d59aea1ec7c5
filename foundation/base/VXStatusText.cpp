/*
 * Turns status codes into one line of English for tools and logs. statusText looks a code up in
 * kStatusTexts, a table of code ranges sorted by their first code. httpReplyText builds a sentence
 * for a server's HTTP reply from the reply status, its reason phrase and the address.
 * writeFailureText prefers the system's own words for a failed write and falls back to the table
 * text. Transfer results are stored as negative HRESULT-style codes, which sort ahead of the
 * ordinary non-negative codes. New entries must be inserted by value to keep the order the search
 * depends on. Every C string returned is a literal, so callers never free it.
 */
#include "foundation/base/VXStatusText.h"

#include <algorithm>
#include <iterator>

#include "platform/VXPlatformReplacement.h"

namespace Vantrel {

namespace {

// One table entry: each status from first through last, inclusive, maps to text. first must not
// exceed last, and entries must not overlap. statusText only looks at the last entry starting at
// or below a code, so a wider earlier range covering the same code would never be seen.
struct StatusText {
  // The lowest code the entry covers; the table's order and the binary search in statusText rest
  // on this field alone.
  VXStatus first;
  VXStatus last;  // a few checks share one text over a range of codes
  // A string literal, returned unchanged by statusText, so the pointer stays valid for the whole
  // program.
  const char* text;
};

// A transfer result in its HRESULT form (0x8007 and a Win32 or internet
// error code), as the network sources define them; negative as a status.
constexpr VXStatus netCode(uint32_t code) { return VXStatus(int32_t(0x80070000u | code)); }

// Sorted by code; the numbers are those of VXStatus.h, and the transfer
// results first.
constexpr StatusText kStatusTexts[] = {
    {netCode(8), netCode(8), "a transfer ran out of memory"},
    {netCode(29), netCode(29), "a download could not be written to the URL cache"},
    {netCode(112), netCode(112), "the disk of the URL cache is full or over its quota"},
    {netCode(223), netCode(223), "a reply is larger than the transfer may be, or than the cache holds"},
    {netCode(1223), netCode(1223),
     "the server refused the login (HTTP 401 or 407 once the credentials were tried)"},
    {netCode(12002), netCode(12002), "a transfer timed out, or its data came slower than its minimum rate"},
    {netCode(12004), netCode(12004), "the HTTP transfer failed in a way it does not name"},
    {netCode(12007), netCode(12007), "the server's name could not be resolved"},
    {netCode(12009), netCode(12009), "not an http or https address, or a redirect to another scheme"},
    {netCode(12029), netCode(12029), "cannot connect to the server"},
    {netCode(12030), netCode(12030), "the connection ended while the reply came"},
    {netCode(12031), netCode(12031), "the connection failed while the request was sent"},
    {netCode(12055), netCode(12055), "the server's certificate is not trusted"},
    {netCode(12152), netCode(12152), "the reply is not valid HTTP, or its length and its framing disagree"},
    {netCode(12156), netCode(12156), "too many redirects: a reply redirected more than 10 times"},
    {netCode(12157), netCode(12157), "the secure (TLS) connection could not be set up"},
    {httpReplyStatus(100), httpReplyStatus(999),
     "the server answered with an HTTP status other than 200 OK, which the last three hexadecimal digits "
     "hold (0x194: 404 Not Found, the server has no such file)"},
    {0, 0, "success"},
    {1, 1,
     "general failure: a C run-time open, close or seek failed; a sub-stream range with end < start; an "
     "unknown seek origin; a step failed without a more specific code"},
    {2, 2, "a request/reply pair whose request type is unknown (neither a data request nor an MSE request)"},
    {3, 3,
     "bad parameter: index out of range, null stream or reader, file missing, pixel layout mismatch, bad "
     "merge arguments"},
    {4, 4,
     "the object is not set up for the call (a member that the call needs is missing or has the wrong form)"},
    {5, 5, "an operating-system call failed (registry, print dialog, start of a printed page)"},
    {7, 7, "null argument"},
    {8, 8, "out of memory (returned, or thrown as VXUtilException (8))"},
    {9, 9, "the operation is not available in the reader's current mode"},
    {2001, 2001, "read failed: short read, negative stream position, data that runs short"},
    {2002, 2002,
     "write failed: short write, a position that cannot be told while writing; also a deferred object that "
     "asks to be deferred again in the second pass"},
    {2004, 2004,
     "a stream position cannot be told or set, a seek fails, or a stream clone or working memory stream "
     "cannot be made"},
    {2005, 2005,
     "malformed data: a flag byte above 15 or a forbidden flag bit, a stream magic other than \"eorx\", a "
     "record that overruns its buffer"},
    {2006, 2006,
     "not a container of this format, or a damaged one: wrong magic \"vorx\" or a version not accepted, "
     "reserved or refused header flag bits"},
    {2009, 2009, "region, index, level or id outside the valid range; a reply out of step with its request"},
    {2010, 2010,
     "a required part is missing or set up twice: no decoder tool, no object database, no header or planeset "
     "packet, no stored position, a container opened or initialised twice, an over-long variable-length "
     "number"},
    {2012, 2012,
     "a required object was not found or could not be created (also memory exhaustion while building parts)"},
    {2014, 2014,
     "unknown or unsupported packet, record type or field width; packet operation not implemented (such as "
     "writing a planeset or RZ2 packet)"},
    {2015, 2015,
     "unsupported table kind; a plane-reader operation or subblock that the reader does not support"},
    {2017, 2017, "the reply is not the expected reply message for the request (wrong type or id)"},
    {2018, 2018, "the server answered with an error message (the client keeps its code)"},
    {2019, 2019, "the image information of a saved file or plane source differs from the stream's"},
    {2020, 2020, "a coordinate overflows when scaled to another level"},
    {2024, 2024,
     "a value fails its validity check (a per-band value range; a size that does not fit in 32 bits at a "
     "level)"},
    {2025, 2025,
     "signal: the object has reserved its space and must be written again after all other objects"},
    {2026, 2026, "the band selection does not match the image's band count"},
    {2027, 2027, "more than 62 levels"},
    {2028, 2028, "a count that must not be zero is zero"},
    {3001, 3001, "a required object is missing (thrown by an accessor)"},
    {3010, 3010, "used before init, or initialised twice"},
    {3021, 3021, "the wait failed"},
    {3022, 3022, "the release failed"},
    {3030, 3030, "a file could not be deleted"},
    {3032, 3032, "a directory could not be created, or the path is not valid"},
    {3050, 3050, "the URL is absolute and not a \"file\" URL"},
    {7003, 7003, "unsupported imagelet format kind or request option"},
    {7006, 7006, "thrown by the first of three library error callbacks"},
    {7007, 7007, "thrown by the second error callback"},
    {7008, 7008, "thrown by the third error callback"},
    {7012, 7012, "a raster file could not be opened or read"},
    {7014, 7014, "a required TIFF field is missing (for example the colour map, tag 320)"},
    {7120, 7120, "1-bit images are not supported"},
    {7121, 7121, "the image file could not be loaded as a bitmap"},
    {7122, 7122, "a device-independent bitmap could not be obtained"},
    {7123, 7123,
     "the bitmap's run-length data is damaged: it runs past its picture (rows past the height, a run or "
     "move past a row's end or the top) or goes on without its end-of-bitmap"},
    {7251, 7251, "decoding failed"},
    {7252, 7252, "the JPEG library reported an error (its error exit)"},
    {7253, 7253, "the JPEG data ends early or is corrupt"},
    {7339, 7339, "unsupported layout"},
    {7340, 7340, "planar configuration neither 1 nor 2"},
    {7341, 7341, "more than 32 bits per sample"},
    {7346, 7346, "unsupported sample format"},
    {7349, 7349, "the data is shorter than needed; also set by the TIFF library's error handler"},
    {7350, 7350, "a TIFF block's compressed data is corrupt (its decoder found damage)"},
    {8001, 8001, "subband array requested with an index outside the available bands"},
    {8008, 8008, "block position outside the subband"},
    {8009, 8009, "block position outside the subband"},
    {8011, 8016, "subband descriptors disagree when subband trees are combined"},
    {8017, 8017, "internal consistency check failed while building the subband tree"},
    {8018, 8018, "array bounds exceeded"},
    {8019, 8019, "array bounds exceeded"},
    {8020, 8020, "internal consistency check failed while reconstructing"},
    {8021, 8021, "block marker bytes are not FF A3"},
    {8022, 8022, "a block length exceeds its buffer"},
    {8023, 8023, "subband extent mismatch"},
    {8024, 8028, "checks of the subband merge failed (8024 descriptor mismatch)"},
    {8040, 8040, "the stream ended during decoding"},
    {8101, 8101, "read failed: the RZ2 data end before what their header places there (a file cut short)"},
    {8103, 8103, "seek or close failed"},
    {8104, 8104, "wrong magic \"vorx\""},
    {8105, 8105, "version above 1.1"},
    {8106, 8106, "marker bytes are not FF AA or FF AC"},
    {8114, 8114, "catch-all for any exception other than VXUtilException"},
    {8117, 8117, "header consistency check failed"},
    {8118, 8118, "unsupported output data type"},
    {9014, 9014, "memory allocation failed"},
    {32001, 32001, "catch-all of data writing and reply absorption"},
    {32005, 32005, "region size overflows"},
    {32006, 32006, "signal: no data needs to be requested for the region"},
    {32007, 32007, "catch-all of the block request"},
    {32008, 32008, "handling of a message failed"},
    {32014, 32014, "the header section does not name the expected stream kind"},
    {32016, 32016, "section marker byte is not 255"},
    {32017, 32017, "unknown section kind"},
    {50001, 50001, "unsupported data type"},
    {50002, 50002, "the writer cannot write to a stream"},
    {50003, 50003, "bad merge mode; unexpected pixel layout when writing metadata"},
    {50004, 50004, "the output file could not be opened"},
    {50005, 50005, "the world file could not be written"},
    {50006, 50006, "the world file could not be opened or read (2 GB or larger, fewer than six numbers)"},
    {50007, 50007,
     "the georeference of the scene holds a number that is not finite (a step or position past the largest "
     "double), which no world file or GeoTIFF can hold"},
    {50008, 50008, "allocation failed"},
    {50010, 50010, "world-file name requested without an output buffer"},
    {50011, 50011, "the writer has no output"},
    {50012, 50012, "the strip view of the buffer is empty"},
    {50013, 50013, "the scene is not valid for the image"},
    {50014, 50014, "the scene lies outside the image"},
    {50015, 50015, "the magnification is not allowed"},
    {50016, 50016, "the data types of samples differ"},
    {50017, 50017, "the colour spaces differ"},
    {50018, 50018, "the band counts differ, or a band index is not below the band count"},
    {50019, 50019, "the colour-space code of the image cannot be mapped"},
    {50021, 50021, "a metadata record has the wrong type"},
    {50027, 50027, "the buffer is smaller than the scene"},
    {50028, 50028,
     "a metadata value is invalid (a colour map of the wrong shape or data type; geo information)"},
    {50029, 50029, "a metadata record has the wrong shape"},
    {50115, 50115, "a dimension at a magnification exceeds 2147483647"},
    {50201, 50201, "unsupported data type"},
    {50202, 50202, "unsupported pair of colour spaces"},
    {50203, 50203, "filter set-up failed (resampler kind, mosaic source)"},
    {50204, 50204, "unsupported data type"},
    {50206, 50206, "the x resolution of a source differs in sign or size"},
    {50207, 50207, "the y resolution of a source differs in sign or size"},
    {50216, 50216, "an R-tree node could not be allocated"},
    {50217, 50217, "no range found for the requested values"},
    {50231, 50231, "a band index is out of range"},
    {50232, 50232, "the scene mapping between resolutions failed"},
    {50239, 50239, "set-up of the transformer chain failed"},
    {50301, 50301, "catch-all of reader creation"},
    {50302, 50302, "unsupported data type"},
    {50304, 50304, "catch-all of decoding"},
    {50307, 50307, "buffer allocation failed"},
    {50310, 50310, "raster read failed"},
    {50312, 50312, "unsupported colour interpretation"},
    {50313, 50313, "unusable palette"},
    {50314, 50314, "unsupported data type of a band"},
    {50315, 50315, "the bands differ in data type"},
    {50316, 50316, "a geo transform is required but missing"},
    {50401, 50401, "the output could not be opened"},
    {50402, 50402, "colour space not writable"},
    {50403, 50403, "data type not writable"},
    {50404, 50404, "row buffer allocation failed"},
    {50410, 50410, "writing failed"},
    {50411, 50411, "set by the TIFF library's error handler"},
    {50413, 50413, "unsupported data type"},
    {50414, 50414, "a scanline or strip could not be written"},
    {50416, 50416, "the ICC profile or image-resource record is invalid"},
    {50417, 50417, "a value that the output needs is missing"},
    {50440, 50440, "a precondition failed (a buffer size of 0)"},
    {50450, 50450, "a precondition failed (a buffer size of 0)"},
    {50460, 50460, "the library reported an error (long jump)"},
    {50462, 50462, "writing failed"},
    {50463, 50463, "writing failed"},
    {50464, 50464, "writing failed"},
    {50465, 50465, "writing failed"},
    {50501, 50501, "bad record in a merge"},
    {50503, 50503, "signal: the tag is not present"},
    {50504, 50504, "the tag is already present"},
    {50505, 50505, "bad classic metadata block"},
    {50507, 50507, "a metadata value is missing"},
    {50601, 50601, "the colour-space code of the image cannot be mapped"},
    {50602, 50602, "the data-type code of the image cannot be mapped"},
    {50603, 50603, "unknown generation or image kind"},
    {50605, 50605, "stream set-up failed (working memory stream, seek to the start)"},
    {50607, 50607, "the file is not readable or does not start with \"vorx\""},
    {50608, 50608, "reader creation failed; catch-all of reader initialisation"},
    {50612, 50612, "unknown format kind"},
    {50613, 50613, "opening a path failed"},
    {50614, 50614, "the lead names an unknown version, or the generation is unknown"},
    {50617, 50617, "the lead of a stream names major version 4, which is refused"},
    {50902, 50902, "a codestream value (the component count) above 65535"},
    {50903, 50903, "more than 16 bits per component"},
    {50904, 50904, "catch-all of decoding"},
    {50905, 50905,
     "the JPEG 2000 codestream cannot be decoded: its data is damaged, the decoder refuses it, or rebuilding "
     "it "
     "would pass the memory bound"},
    {50906, 50906, "decoding could not start"},
    {50907, 50907, "the codestream declares more decoding work than the reader's limits allow"},
    {50908, 50908,
     "the temporary file of decoded samples could not be written (the disc is full) or read back"},
    {50909, 50909,
     "the folder of the temporary file of decoded samples ($TMPDIR, else /tmp) does not exist or cannot be "
     "written"},
    {50910, 50910,
     "a box of the JP2 file could not be read: its length leaves the box or file that holds it, a box "
     "running to the end of the file comes before the codestream, or the codestream box (jp2c) stands "
     "inside a header box (jp2h, jpch, jplh), where the file format allows none, and nowhere else"},
    {50911, 50911, "signal: the box is absent"},
    {50920, 50920, "unsupported codestream layout"},
    {50926, 50926, "components differ"},
    {50927, 50927,
     "the JP2 image header box (ihdr) and the codestream (SIZ) disagree on the image's width, height, "
     "component count or depth"},
    {50928, 50928,
     "the JP2 colour description cannot be applied: pclr without cmap (or cmap without pclr), entries deeper "
     "than 16 bits, more than 1024 of them or past the box's end, a component map naming a palette column "
     "or component that does not exist; sYCC whose three colours are not three different components taken "
     "directly; or bands (palette columns and components) that mix signed and unsigned samples"},
    {50929, 50929,
     "the JP2 channel definition (cdef) names a channel or colour that does not exist, names a channel "
     "twice, "
     "or leaves one out"},
    {50931, 50931,
     "the codestream's main header is damaged: its packed packet headers (PPM) repeat or skip an index "
     "(Zppm), or their lengths (Nppm) do not add up to the data they hold"},
    {50944, 50944, "an event could not be created"},
    {50950, 50950, "the file is missing"},
    {50951, 50951, "the file could not be opened or read"},
    {50952, 50952, "the source yielded no stream"},
    {50953, 50953, "decode begin found the reader without the state it needs"},
    {50954, 50954, "component index out of range"},
    {50971, 50971,
     "the JPIP server's data did not come (the connection was lost or never came up, a reply failed or "
     "could not be read, or the server left out data it was asked for)"},
    {50983, 50983, "the metadata-chunk box could not be parsed"},
    {51301, 51301, "short read"},
    {51304, 51304, "the spatial-reference text cannot be interpreted"},
    {51305, 51305, "unknown EPSG code"},
    {51306, 51306, "the GDAL_DATA setting is missing or not a directory"},
    {51307, 51307, "the PROJSO setting is missing or its file is absent"},
    {51310, 51310, "the reprojection transformer could not be created"},
    {51311, 51311, "a coordinate transform failed"},
    {51312, 51312, "the spatial reference cannot be parsed or has no EPSG code"},
    {51320, 51320,
     "GDAL is not available: its library could not be loaded (install it: coordinate systems, GeoTIFF keys "
     "and files read through GDAL need it)"},
    {51501, 51501, "signal: the operation was interrupted (the viewer turns it into success)"},
    {51503, 51503, "a buffer, pixel or resampler could not be allocated"},
    {51505, 51505, "a task could not be allocated"},
    {51506, 51506, "the task group was cancelled"},
    {51510, 51510, "an event wait failed"},
    {51511, 51511, "an update found the client not ready (a check of the client failed)"},
    {51513, 51513, "the scene read for the view failed"},
    {51516, 51516, "set by the catch-all of a background job"},
    {145003, 145003, "a file stream has no path or mode"},
    {145011, 145011, "bad argument, seek origin, growth factor or range"},
    {145012, 145012, "the stream is not open, or already open"},
    {145013, 145013, "a memory stream ran out of memory"},
    {145014, 145014,
     "the file changed on disk since it was opened (replaced or written again); opening it again shows the "
     "new file"},
    {145015, 145015, "the file was removed from disk (deleted or moved away) since it was opened"},
};

}  // namespace

// Finds the one entry that can hold status. upper_bound returns the first entry whose first code
// is above status, and the entry before it is the last one starting at or below status. For 8013
// that entry is {8011, 8016}, whose range holds it. For 8010 it is {8009, 8009}, whose last is
// below 8010, so 8010 counts as unknown. The search needs the table sorted as signed VXStatus
// values: netCode(8) is int32(0x80070008), which is -2147024888, so it sorts before 0.
const char* statusText(VXStatus status) {
  // The comparator takes the searched value first and the table element second, the argument order
  // upper_bound uses, and compares only against each entry's first code.
  auto it = std::upper_bound(std::begin(kStatusTexts), std::end(kStatusTexts), status,
                             [](VXStatus s, const StatusText& e) { return s < e.first; });
  // A status below every entry's first code, such as INT32_MIN, leaves nothing before it to step
  // back to.
  if (it == std::begin(kStatusTexts)) return "unknown status";
  // The iterator is past the first element here, so stepping back lands on a real entry.
  --it;
  // Gaps between entries fail this test, as do codes past the last entry. For 200000, upper_bound
  // returns the end, the step back lands on {145015, 145015}, and 200000 is above 145015, so the
  // result is "unknown status".
  return status <= it->last ? it->text : "unknown status";
}

// A linear scan over a small fixed table, where the first matching code wins. The result is a
// literal or "", never null, so callers can test its first character before using it.
const char* httpReasonPhrase(int httpStatus) {
  // The reason phrases HTTP gives its statuses; a server may send others,
  // the status number is what counts.
  static constexpr struct {
    int code;
    const char* phrase;
  } kPhrases[] = {
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {414, "URI Too Long"},
      {416, "Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& p : kPhrases)
    if (p.code == httpStatus) return p.phrase;
  // An unlisted status, such as 200 or 418, gives the empty string rather than null.
  return "";
}

std::string httpReplyText(VXStatus status, const std::string& url) {
  // code is the HTTP status that httpStatusOf reads from status; 0 marks a status that is not a
  // server reply.
  const int code = httpStatusOf(status);
  // A status that is not a server reply falls back to its table text, so this function can be
  // called on any status.
  if (code == 0) return statusText(status);
  const char* phrase = httpReasonPhrase(code);
  // std::to_string gives the plain decimal form, for example "404".
  std::string text = "the server answered " + std::to_string(code);
  // The space is added only together with a phrase, so a status HTTP names no phrase for leaves no
  // stray space.
  if (*phrase) text += std::string(" ") + phrase;
  // An empty url drops the whole "for" clause instead of printing "for" with nothing after it.
  if (!url.empty()) text += " for " + url;
  // What each answer most often means to the person who gave the address.
  if (code == 404 || code == 410)
    text += ": it has no file at that address";
  else if (code == 403)
    text += ": it refuses to send that file";
  else if (code >= 500)
    text += ": the server failed; try again later";
  // Only 403, 404, 410 and codes of 500 and above get an explaining suffix. 401, 429 or a 3xx code
  // end after the phrase or the address.
  return text;
}

// A systemError of 0 means no errno was reported, so the status's table text is used instead.
// statusText always returns a literal, so the std::string built from it is always defined, even
// for unknown codes.
std::string writeFailureText(int systemError, VXStatus status) {
  return systemError != 0 ? platformWriteErrorText(systemError) : std::string(statusText(status));
}

}  // namespace Vantrel
