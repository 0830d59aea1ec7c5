# JPEG 2000: the box layer, sources, codestream reader and reader manager
# over OpenJPEG, with GDAL for the GML georeferencing box.
find_package(OpenJPEG REQUIRED)
list(APPEND VX_SOURCES_SRCS
  ${CMAKE_CURRENT_LIST_DIR}/JP2Box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KStreamAdapters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KCodestreamLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KHeldSegments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KMainHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KPacketReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KTilePackets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KPacketWalker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KPartEnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KSurvey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KAbsentTile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KPackedHeaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KCompleter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPXBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JP2Colour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Jpeg2000ReaderSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KRefusal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KSpillFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/J2KIdleGiveBack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPCReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MDChunkList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Jpeg2000ReaderManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPIPDataBins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPIPPrecincts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPIPWindowNeeds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPIPClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Jpeg2000ReaderJPIPSource.cpp)
find_package(CURL REQUIRED)
list(APPEND VX_SOURCES_DEPS openjp2 CURL::libcurl)
find_package(TBB REQUIRED)
list(APPEND VX_SOURCES_DEPS TBB::tbb)
