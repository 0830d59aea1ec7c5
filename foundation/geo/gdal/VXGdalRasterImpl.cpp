// The GDAL module's rasters: datasets read through GDAL's drivers, the
// 12-bit JPEG coder of its JPEG driver and its reader of JPEG 2000 GML
// boxes.

#include "foundation/geo/gdal/VXGdalRasterImpl.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdaljp2metadata.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "foundation/geo/gdal/VXGdalModuleImpl.h"

namespace Vantrel {

namespace {

// Each encodeJpeg12 call takes its own value with an atomic fetch_add. Paired with the process id,
// this gives every call a distinct /vsimem name, so calls running at once never write into the
// same memory file.
std::atomic<unsigned> g_memCounter{0};
constexpr char kAxisOption[] = "GDAL_IGNORE_AXIS_ORIENTATION";

// Maps GDAL's sample types onto the library's. Unknown stays Unknown, and any GDAL type without a
// counterpart becomes Other, so callers can tell an unsupported type from an unknown one.
VXGdalType typeOf(GDALDataType t) {
  switch (t) {
    case GDT_Unknown:
      return VXGdalType::Unknown;
    case GDT_Byte:
      return VXGdalType::Byte;
    case GDT_UInt16:
      return VXGdalType::UInt16;
    case GDT_Int16:
      return VXGdalType::Int16;
    case GDT_UInt32:
      return VXGdalType::UInt32;
    case GDT_Int32:
      return VXGdalType::Int32;
    case GDT_Float32:
      return VXGdalType::Float32;
    case GDT_Float64:
      return VXGdalType::Float64;
    default:
      return VXGdalType::Other;
  }
}

// Does the reverse of typeOf. Unknown, Other and any unlisted value become GDT_Unknown, which read
// rejects before setting options or touching the band.
GDALDataType gdalTypeOf(VXGdalType t) {
  switch (t) {
    case VXGdalType::Byte:
      return GDT_Byte;
    case VXGdalType::UInt16:
      return GDT_UInt16;
    case VXGdalType::Int16:
      return GDT_Int16;
    case VXGdalType::UInt32:
      return GDT_UInt32;
    case VXGdalType::Int32:
      return GDT_Int32;
    case VXGdalType::Float32:
      return GDT_Float32;
    case VXGdalType::Float64:
      return GDT_Float64;
    default:
      return GDT_Unknown;
  }
}

// Any interpretation not listed becomes Other. Undefined is kept only for GDAL's own undefined
// value, which lets callers tell it apart from a missing band in colour.
VXGdalColour colourOf(GDALColorInterp interp) {
  switch (interp) {
    case GCI_Undefined:
      return VXGdalColour::Undefined;
    case GCI_GrayIndex:
      return VXGdalColour::Gray;
    case GCI_PaletteIndex:
      return VXGdalColour::Palette;
    case GCI_RedBand:
      return VXGdalColour::Red;
    case GCI_GreenBand:
      return VXGdalColour::Green;
    case GCI_BlueBand:
      return VXGdalColour::Blue;
    case GCI_AlphaBand:
      return VXGdalColour::Alpha;
    case GCI_CyanBand:
      return VXGdalColour::Cyan;
    case GCI_MagentaBand:
      return VXGdalColour::Magenta;
    case GCI_YellowBand:
      return VXGdalColour::Yellow;
    case GCI_BlackBand:
      return VXGdalColour::Black;
    default:
      return VXGdalColour::Other;
  }
}

// Keeps GDAL's messages of the calling thread in a list for the scope's
// life, instead of telling them.
class MessageCollector {
 public:
  // With a null list nothing is pushed, and messages go to whatever handler is already current.
  // Otherwise the list becomes the handler's user data, and collect reads it back from there.
  explicit MessageCollector(std::vector<std::string>* list) : list_(list) {
    if (list_ != nullptr) CPLPushErrorHandlerEx(collect, list_);
  }
  // Pops only when the constructor pushed, so the thread's handler stack stays balanced.
  ~MessageCollector() {
    if (list_ != nullptr) CPLPopErrorHandler();
  }
  MessageCollector(const MessageCollector&) = delete;
  MessageCollector& operator=(const MessageCollector&) = delete;

 private:
  // The message text is copied into the list, so the string stays valid after GDAL reuses its
  // buffer.
  static void CPL_STDCALL collect(CPLErr, CPLErrorNum, const char* message) {
    auto* list = static_cast<std::vector<std::string>*>(CPLGetErrorHandlerUserData());
    if (list == nullptr || message == nullptr) return;
    try {
      list->emplace_back(message);
    } catch (...) {
      // No memory for the message: GDAL's own call still reports its
      // failure, and nothing may unwind through GDAL.
    }
  }
  // Not owned: the list must outlive the collector.
  std::vector<std::string>* list_;
};

}  // namespace

// The raster is the one owner of the dataset handle, and it closes the handle here.
VXGdalRasterImpl::~VXGdalRasterImpl() { GDALClose(dataset_); }

// Bands are numbered from 1. Any index outside 1..count gives null, and each per-band getter below
// turns that null into its fallback. For example, with 3 bands, an index of 0 or 4 returns null.
GDALRasterBandH VXGdalRasterImpl::band(int index) const {
  return index >= 1 && index <= GDALGetRasterCount(dataset_) ? GDALGetRasterBand(dataset_, index) : nullptr;
}

int VXGdalRasterImpl::width() const { return GDALGetRasterXSize(dataset_); }

int VXGdalRasterImpl::height() const { return GDALGetRasterYSize(dataset_); }

int VXGdalRasterImpl::bandCount() const { return GDALGetRasterCount(dataset_); }

std::string VXGdalRasterImpl::driverName() const {
  GDALDriverH driver = GDALGetDatasetDriver(dataset_);
  const char* name = driver != nullptr ? GDALGetDriverShortName(driver) : nullptr;
  return name != nullptr ? name : "";
}

// A missing band reads as Unknown, the same as a band GDAL cannot type.
VXGdalType VXGdalRasterImpl::type(int b) const {
  GDALRasterBandH h = band(b);
  return h != nullptr ? typeOf(GDALGetRasterDataType(h)) : VXGdalType::Unknown;
}

std::string VXGdalRasterImpl::typeName(int b) const {
  GDALRasterBandH h = band(b);
  const char* name = h != nullptr ? GDALGetDataTypeName(GDALGetRasterDataType(h)) : nullptr;
  return name != nullptr ? name : "";
}

// A missing band gives Other, not Undefined.
VXGdalColour VXGdalRasterImpl::colour(int b) const {
  GDALRasterBandH h = band(b);
  return h != nullptr ? colourOf(GDALGetRasterColorInterpretation(h)) : VXGdalColour::Other;
}

// Fills the whole table, replacing any earlier entries. The reserve is clamped at zero, so a
// negative count reserves nothing and the loop skips every entry; it is never turned into a huge
// size_t.
bool VXGdalRasterImpl::colourTable(int b, VXGdalColourTable* table) const {
  GDALRasterBandH h = band(b);
  GDALColorTableH ct = h != nullptr ? GDALGetRasterColorTable(h) : nullptr;
  if (ct == nullptr) return false;
  switch (GDALGetPaletteInterpretation(ct)) {
    case GPI_Gray:
      table->kind = VXGdalColourTable::Kind::Gray;
      break;
    case GPI_RGB:
      table->kind = VXGdalColourTable::Kind::RGB;
      break;
    case GPI_CMYK:
      table->kind = VXGdalColourTable::Kind::CMYK;
      break;
    default:
      table->kind = VXGdalColourTable::Kind::Other;
      break;
  }
  const int n = GDALGetColorEntryCount(ct);
  table->entries.clear();
  table->entries.reserve(size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const GDALColorEntry* e = GDALGetColorEntry(ct, i);
    table->entries.push_back({e->c1, e->c2, e->c3, e->c4});
  }
  return true;
}

// Shared by the five value getters. GDAL returns a value together with a has-value flag, and the
// output is written only when that flag is set. For a missing band, get is never called: has stays
// 0, so the result is false and value is left untouched.
bool VXGdalRasterImpl::bandValue(int b, double (*get)(GDALRasterBandH, int*), double* value) const {
  GDALRasterBandH h = band(b);
  int has = 0;
  const double v = h != nullptr ? get(h, &has) : 0.0;
  if (!has) return false;
  *value = v;
  return true;
}

bool VXGdalRasterImpl::noData(int b, double* value) const {
  return bandValue(b, GDALGetRasterNoDataValue, value);
}

bool VXGdalRasterImpl::minimum(int b, double* value) const {
  return bandValue(b, GDALGetRasterMinimum, value);
}

bool VXGdalRasterImpl::maximum(int b, double* value) const {
  return bandValue(b, GDALGetRasterMaximum, value);
}

bool VXGdalRasterImpl::scale(int b, double* value) const { return bandValue(b, GDALGetRasterScale, value); }

bool VXGdalRasterImpl::offset(int b, double* value) const { return bandValue(b, GDALGetRasterOffset, value); }

// A band index of 0 means the dataset itself. An invalid band gives a null object and so returns
// false.
bool VXGdalRasterImpl::metadataItem(int b, const char* name, const char* domain, std::string* value) const {
  GDALMajorObjectH object = b == 0 ? GDALMajorObjectH(dataset_) : GDALMajorObjectH(band(b));
  const char* item = object != nullptr ? GDALGetMetadataItem(object, name, domain) : nullptr;
  if (item == nullptr) return false;
  *value = item;
  return true;
}

// Reads dataset-level metadata only. Each GDAL entry is copied, because GDAL keeps ownership of
// its list.
std::vector<std::string> VXGdalRasterImpl::metadata(const char* domain) const {
  std::vector<std::string> items;
  for (char** item = GDALGetMetadata(dataset_, domain); item != nullptr && *item != nullptr; ++item)
    items.emplace_back(*item);
  return items;
}

// Returns true only when GDAL reports CE_None.
bool VXGdalRasterImpl::geoTransform(double transform[6]) const {
  return GDALGetGeoTransform(dataset_, transform) == CE_None;
}

// A dataset with no projection gives an empty text.
std::string VXGdalRasterImpl::projection() const {
  const char* wkt = GDALGetProjectionRef(dataset_);
  return wkt != nullptr ? wkt : "";
}

int VXGdalRasterImpl::gcpCount() const { return GDALGetGCPCount(dataset_); }

// Looks only at the first band's mask flags, and requires them to be exactly GMF_PER_DATASET.
// Flags combined with others, such as GMF_PER_DATASET | GMF_ALPHA, give false.
bool VXGdalRasterImpl::hasDatasetMask() const {
  GDALRasterBandH h = band(1);
  return h != nullptr && GDALGetMaskFlags(h) == GMF_PER_DATASET;
}

// Reads the band window x, y, w, h into a buffer of bufferWidth by bufferHeight. GDAL resamples
// when the two sizes differ, and the spacings are byte steps between pixels and between lines.
bool VXGdalRasterImpl::read(int b, int x, int y, int w, int h, void* buffer, int bufferWidth,
                            int bufferHeight, VXGdalType type, int64_t pixelSpacing, int64_t lineSpacing,
                            const VXGdalThreadOptions& options, std::vector<std::string>* messages) {
  GDALRasterBandH handle = band(b);
  const GDALDataType t = gdalTypeOf(type);
  if (handle == nullptr || t == GDT_Unknown) return false;
  // The scope is built before the collector, so it is destroyed after it. Messages stop being
  // collected before the thread's options are put back.
  VXGdalThreadOptionScope scope(options);
  MessageCollector collector(messages);
  return GDALRasterIOEx(handle, GF_Read, x, y, w, h, buffer, bufferWidth, bufferHeight, t, pixelSpacing,
                        lineSpacing, nullptr) == CE_None;
}

// The options apply only while the dataset opens; each later read brings its own options. drivers
// is passed as GDAL's list of allowed driver names, and null allows any driver.
std::unique_ptr<VXGdalRaster> VXGdalModuleImpl::openRaster(const char* path, const char* const* drivers,
                                                           const VXGdalThreadOptions& options) {
  static std::once_flag once;
  // Driver registration runs once per process, whichever of these calls comes first.
  std::call_once(once, [] { GDALAllRegister(); });
  GDALDatasetH dataset = nullptr;
  {
    VXGdalThreadOptionScope scope(options);
    // Any driver: GDAL says why a file is none of its formats.
    const unsigned flags =
        GDAL_OF_RASTER | GDAL_OF_READONLY | (drivers == nullptr ? GDAL_OF_VERBOSE_ERROR : 0);
    dataset = GDALOpenEx(path, flags, drivers, nullptr, nullptr);
  }
  if (dataset == nullptr) return nullptr;
  // If allocation fails, the dataset is closed here so it does not leak, and the caller gets null.
  auto raster = std::unique_ptr<VXGdalRasterImpl>(new (std::nothrow) VXGdalRasterImpl(dataset));
  if (raster == nullptr) GDALClose(dataset);
  return raster;
}

// Samples are planar, one plane after another, each holding width times height values. For
// example, with width 4, height 3 and 2 bands, a plane is 12 samples and band 2 starts at samples
// + 12. The MEM dataset starts with no bands and gains one view per plane.
bool VXGdalModuleImpl::encodeJpeg12(int width, int height, int bands, const uint16_t* samples, int quality,
                                    std::vector<uint8_t>* out) {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
  GDALDriverH mem = GDALGetDriverByName("MEM");
  GDALDriverH jpeg = GDALGetDriverByName("JPEG");
  if (mem == nullptr || jpeg == nullptr) return false;
  // The samples stay where they are: each band of the in-memory dataset is
  // a view of its plane.
  GDALDatasetH image = GDALCreate(mem, "", width, height, 0, GDT_UInt16, nullptr);
  if (image == nullptr) return false;
  const size_t plane = size_t(width) * size_t(height);
  bool made = true;
  for (int b = 0; b < bands && made; ++b) {
    // DATAPOINTER tells the MEM driver to use the caller's plane in place instead of allocating
    // its own. The address is printed into the rest of this 64-character buffer, limited to the
    // space that remains.
    char pointer[64] = "DATAPOINTER=";
    const size_t used = std::strlen(pointer);
    CPLPrintPointer(pointer + used, const_cast<uint16_t*>(samples) + size_t(b) * plane,
                    int(sizeof pointer - used));
    char* bandOptions[] = {pointer, nullptr};
    made = GDALAddBand(image, GDT_UInt16, bandOptions) == CE_None;
  }
  const std::string name = "/vsimem/vx-jpeg12-" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_memCounter.fetch_add(1)) + ".jpg";
  char q[32];
  std::snprintf(q, sizeof q, "QUALITY=%d", quality);
  char* options[] = {q, nullptr};
  GDALDatasetH copy =
      made ? GDALCreateCopy(jpeg, name.c_str(), image, FALSE, options, nullptr, nullptr) : nullptr;
  // From here on, made means the encoded bytes reached out. If any band failed, no copy was
  // attempted and this stays false.
  made = false;
  if (copy != nullptr) {
    // The copy is closed before its buffer is read, because closing it finishes writing the file.
    // Passing FALSE leaves the buffer owned by the memory file, so the bytes are copied out and
    // the unlink below frees them.
    GDALClose(copy);
    vsi_l_offset length = 0;
    GByte* bytes = VSIGetMemFileBuffer(name.c_str(), &length, FALSE);
    if (bytes != nullptr) {
      out->assign(bytes, bytes + length);
      made = true;
    }
  }
  (void)VSIUnlink(name.c_str());  // gone whether or not it was made
  // The aux file GDAL may add beside it.
  (void)VSIUnlink((name + ".aux.xml").c_str());  // absent most of the time
  // The image is closed last, after the JPEG is written. The MEM bands do not own the samples, so
  // the caller's memory is left as it was.
  GDALClose(image);
  return made;
}

// The caller's bytes are wrapped as a memory file without being copied or handed over, which is
// what the FALSE argument means. Once the file exists, every path reaches the unlink below.
bool VXGdalModuleImpl::gmlGeoreference(const uint8_t* box, size_t size, double transform[6],
                                       std::string* wkt) {
  // A name unique to this object and call, unlinked on every path.
  char name[64];
  std::snprintf(name, sizeof name, "/vsimem/%p", static_cast<const void*>(box));
  VSILFILE* file = VSIFileFromMemBuffer(name, const_cast<GByte*>(box), vsi_l_offset(size), FALSE);
  if (file == nullptr) return false;
  GDALJP2Metadata metadata;
  const int read = metadata.ReadBoxes(file);
  (void)VSIFCloseL(file);  // a memory file closes without loss
  bool found = false;
  if (read) {
    // GDAL then turns a coverage written in the system's axis order (latitude
    // first for geographic systems, northing first for some projected ones)
    // into the traditional geotransform, x being the longitude or easting,
    // as the GeoJP2 box and world files give it. Set for this call, so that
    // a value in the environment cannot swap the axes.
    const VXGdalThreadOptions axisOrder = {{kAxisOption, "NO"}};
    VXGdalThreadOptionScope axes(axisOrder);
    // transform and wkt are written only when the parse finds a geotransform. In that case the
    // result is true even if the system gives no WKT text and wkt is left empty.
    if (metadata.ParseGMLCoverageDesc() && metadata.bHaveGeoTransform) {
      for (int i = 0; i < 6; ++i) transform[i] = metadata.adfGeoTransform[i];
      char* text = nullptr;
      // A system that cannot be written as WKT (or none) gives no text.
      const bool written = metadata.m_oSRS.exportToWkt(&text) == OGRERR_NONE;
      *wkt = takeGdalText(text);
      if (!written) wkt->clear();
      found = true;
    }
  }
  (void)VSIUnlink(name);  // the buffer stays the caller's (not handed over)
  return found;
}

}  // namespace Vantrel
