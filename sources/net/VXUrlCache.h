#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// The downloader's own URL cache: one file per URL in one folder, named by
// the SHA-256 of the key (the URL without user name and password), so that
// neither names nor any index reveal a URL or a credential.
//
// A body is written to a temporary file in the same folder and renamed to
// its name only when complete, so a reader in this or another process sees
// either the whole file or none. The folder has a size cap; when a store
// passes it, the entries used longest ago go first, but never one used or
// stored within the protection window, which covers the time between a
// look-up handing out a path and its caller opening the file.
class VXUrlCache {
 public:
  static constexpr uint64_t kDefaultCapBytes = uint64_t(1) << 30;
  static constexpr int64_t kDefaultProtectSeconds = 60;

  // The levels below the cache home that the cache keeps for itself.
  static constexpr const char* kOwnLevels = "Vantrel/urlcache";

  // The one object per folder in this process, so that its threads share one
  // size estimate. Never null; the objects live until the process ends.
  static VXUrlCache& forFolder(const std::string& folder);
  // $XDG_CACHE_HOME/Vantrel/urlcache, else $HOME/.cache/Vantrel/urlcache;
  // empty when neither variable is set.
  static std::string defaultFolder();

  // The cache's own levels are the folder itself and, when the folder ends
  // with kOwnLevels, the "Vantrel" level above it: each must be a private
  // directory of this user (VXUrlCache::usable), since whoever can write
  // there can plant a reply that is then served as a hit. Missing levels
  // above them are made 0700; existing ones are the user's and left alone.
  explicit VXUrlCache(std::string folder);
  VXUrlCache(const VXUrlCache&) = delete;
  VXUrlCache& operator=(const VXUrlCache&) = delete;

  const std::string& folder() const { return m_folder; }
  // The file an entry for key has (whether or not it exists).
  std::string pathFor(const std::string& key) const;

  // The entry's path when its file exists, is a plain file of this user and
  // the folder passes its check; the entry then counts as used now.
  bool find(const std::string& key, std::string& path);
  // Forgets the entry (nothing when there is none).
  void remove(const std::string& key);

  // True when the folder exists or was made, and all its own levels are
  // private directories of this user. Without it the cache finds and keeps
  // nothing, and transfers use files of their own (createTemp).
  bool usable();
  // A new temporary file open for writing with mode 0600. For a future
  // entry (entry true) it is in the folder, made when missing; when the
  // folder is not private, and for a body that must not become an entry,
  // it is in the temporary folder (TMPDIR, else /tmp) and once is set: such
  // a file is used once and kept by nobody (handOutOnce). Fails with
  // errno's value.
  int createTemp(std::string& tempPath, int& fd, bool entry, bool& once);
  // Takes a one-use file that was handed to a caller: it is deleted once
  // the protection window has passed, or at exit.
  static void handOutOnce(const std::string& path);
  // Moves the complete temporary file to the key's name, then trims the
  // cache to its cap. Fails with errno's value (the temporary file is gone);
  // the temporary file must come from createTemp with once false.
  int commit(const std::string& tempPath, const std::string& key, uint64_t size);

  void setLimits(uint64_t capBytes, int64_t protectSeconds);
  uint64_t capBytes();
  // Bytes held by the entries now (a fresh scan of the folder).
  uint64_t currentSize();

 private:
  // Only an absolute folder is a cache; anything else finds and holds nothing.
  bool absolute() const { return !m_folder.empty() && m_folder[0] == '/'; }
  int ensureFolder();
  // Deletes the oldest-used entries until the folder is under the cap;
  // expects m_mutex held.
  void trimLocked();

  const std::string m_folder;
  // Where the cache's own levels start in m_folder (the '/' before them).
  size_t m_ownFrom = 0;
  std::mutex m_mutex;
  uint64_t m_capBytes = kDefaultCapBytes;
  int64_t m_protectSeconds = kDefaultProtectSeconds;
  // Bytes in the folder by the last scan plus what this process stored
  // since; other processes' stores are seen at the next scan.
  bool m_scanned = false;
  uint64_t m_estimate = 0;
  bool m_folderReady = false;
};

}  // namespace Vantrel
