#pragma once

#include <string>

namespace vxgeotest {

// Folders of the installed GDAL and PROJ support files and the PROJ library,
// as the platform's tools report them.
const std::string& gdalDataDir();
const std::string& projDataDir();
const std::string& projLibraryFile();

// Points the geo layer at the installed support files (what the plug-in does
// at start-up with its own folders).
void configureGeo();

// WKT that gdalsrsinfo prints for a definition ("EPSG:32610", a PROJ string).
std::string gdalsrsinfoWkt(const std::string& definition);

// Independent comparison of two coordinate systems: GDAL's equivalence test
// on the parsed systems, never the texts. False when either does not parse.
bool sameSystem(const std::string& a, const std::string& b);

}  // namespace vxgeotest
