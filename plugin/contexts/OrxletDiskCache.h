#pragma once

// The disk cache of RZ2 Orxlet streams: one file per stream at
// <temporary folder>/Vantrel/orxlets/<host>/<cat>/<img>.olt. The folders
// live in a shared directory, so each one is made private (0700), and one
// that is a link or belongs to another user means no cache. Files are read
// and written without following links, and written under a temporary name
// then renamed, so a failed write never replaces a good file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel {

class VXParsedUrl;

// The temporary folder (TMPDIR, else /tmp); empty when it is too long.
std::string orxletTemporaryFolder();

// The cache file of a connection URL (the page reduced to "cat" and
// "img"/"item"), making its folders below temporaryFolder. False (no
// cache) when a part is missing or unsafe, or a folder cannot be made or
// is not ours.
bool orxletCachePath(const VXParsedUrl& connectionUrl, const std::string& temporaryFolder, std::string& path);

// The whole file (at most kMaxCacheFileBytes); false when absent, a link or
// unreadable.
inline constexpr size_t kMaxCacheFileBytes = size_t(1) << 30;
bool readCacheFile(const std::string& path, std::vector<uint8_t>& bytes);
// Replaces the file with bytes in one rename (platformReplaceFile: made
// under a temporary name of its own, mode 0600; a link, pipe, device or
// socket at the name is refused at once); false leaves the old file.
bool writeCacheFile(const std::string& path, const uint8_t* bytes, size_t count);

}  // namespace Vantrel
