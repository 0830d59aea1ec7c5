#pragma once

#include <string>

namespace Vantrel {

// Makes folder (when missing) private to this user (0700); an existing one
// must be a real directory of ours, not a link, and loses any access that
// it gave to group or others. False when the folder cannot be made or is
// not ours: a cache kept there could be read or planted by someone else.
// The folder's parent must exist.
bool makePrivateFolder(const std::string& folder);

}  // namespace Vantrel
