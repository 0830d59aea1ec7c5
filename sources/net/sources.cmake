# Network sources: the HTTP downloader and its URL cache, the image-server
# connection, the Orxlet downloader and the image-server imagelets.
find_package(CURL REQUIRED)
find_package(EXPAT REQUIRED)
list(APPEND VX_SOURCES_SRCS
  ${CMAKE_CURRENT_LIST_DIR}/VXSha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VXUrlCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimpleDownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VXIImageServerConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OrxletDownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VXIImageServerDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VXIImageletReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPIPDownloader.cpp)
list(APPEND VX_SOURCES_DEPS CURL::libcurl EXPAT::EXPAT)
