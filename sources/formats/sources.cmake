# Raster formats: readers and writers of TIFF/GeoTIFF, JPEG, PNG, GIF and BMP
# and the printer writer.
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)

set(VX_FORMATS_DIR ${CMAKE_CURRENT_LIST_DIR})
list(APPEND VX_SOURCES_SRCS
  ${VX_FORMATS_DIR}/VXIGeoFileImageWriter.cpp
  ${VX_FORMATS_DIR}/FileSignature.cpp
  ${VX_FORMATS_DIR}/JpegDamage.cpp
  ${VX_FORMATS_DIR}/TiffStreamClient.cpp
  ${VX_FORMATS_DIR}/InterleavedRows.cpp
  ${VX_FORMATS_DIR}/InterleavedRowsSsse3.cpp
  ${VX_FORMATS_DIR}/TIFFImageWriter.cpp
  ${VX_FORMATS_DIR}/TIFFXImageReader.cpp
  ${VX_FORMATS_DIR}/Jpeg12Codec.cpp
  ${VX_FORMATS_DIR}/JpegImageWriter.cpp
  ${VX_FORMATS_DIR}/JpegImageReader.cpp
  ${VX_FORMATS_DIR}/PNGImageWriter.cpp
  ${VX_FORMATS_DIR}/GDALImageReader.cpp
  ${VX_FORMATS_DIR}/BMPImageWriter.cpp
  ${VX_FORMATS_DIR}/BmpDecoder.cpp
  ${VX_FORMATS_DIR}/OldImageReader.cpp
  ${VX_FORMATS_DIR}/BMPImageReader.cpp
  ${VX_FORMATS_DIR}/GIFImageWriter.cpp
  ${VX_FORMATS_DIR}/PrinterImageWriter.cpp
)
# The printer writer draws through the window system stand-in.
list(APPEND VX_SOURCES_DEPS TIFF::TIFF JPEG::JPEG PNG::PNG GIF::GIF platform_ui)
# The shuffle kernel is built for SSSE3 and used only where the processor
# has it.
set_source_files_properties(${VX_FORMATS_DIR}/InterleavedRowsSsse3.cpp PROPERTIES COMPILE_OPTIONS -mssse3)
