#include "foundation/base/VXIOFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/base/VXFileSystem.h"

namespace Vantrel {

VXIOFileStream::~VXIOFileStream() {
  // Nobody is left to hear a failed close; callers that care close first.
  (void)close();
}

VXStatus VXIOFileStream::init(const VXFilePath& path, const char* mode) {
  if (!path.text() || !mode) return VX_ERR_STREAM_BAD_ARG;
  // Re-initialising drops the previous file whatever its close says.
  (void)close();
  try {
    m_path = path;
    if (!m_path.text()) return VX_ERR_NO_MEMORY;
    m_mode = mode;
    m_hasMode = true;
    m_id.clear();
    if (m_path.isAbsolute()) m_id = "file://";
    m_id += m_path.text();
    for (char& c : m_id) {
      if (c == '\\') c = '/';
    }
    m_hasId = true;
    // Another path, or the same one set again: a new file to reach.
    m_first = std::make_shared<FirstFile>();
    m_first->path = m_path;
  } catch (const std::bad_alloc&) {
    m_hasMode = false;
    m_hasId = false;
    return VX_ERR_NO_MEMORY;
  }
  return VX_OK;
}

VXStatus VXIOFileStream::initFromText(const char* path, const char* mode) {
  if (!path || !mode) return VX_ERR_STREAM_BAD_ARG;
  VXFilePath p(path, VX_TEXT_ANSI);
  if (!p.text()) return VX_ERR_NO_MEMORY;
  return init(p, mode);
}

VXStatus VXIOFileStream::open() {
  if (m_file) return VX_ERR_STREAM_OPEN_STATE;
  if (!m_path.text() || !m_hasMode) return VX_ERR_STREAM_NO_PATH;
  m_file = openFile(m_path, m_mode.c_str());
  if (!m_file) {
    m_errno = errno;
    return VX_ERR_FAILURE;
  }
  m_direction = kNone;
  m_errno = 0;
  m_positioned = onlyReads();
  m_position = 0;
  m_buffered = 0;
  m_atEnd = m_failed = false;
  return checkOpened();
}

bool VXIOFileStream::onlyReads() const {
  return m_hasMode && !m_mode.empty() && m_mode[0] == 'r' && m_mode.find('+') == std::string::npos;
}

VXStatus VXIOFileStream::checkOpened() {
  if (!onlyReads() || !m_first) return VX_OK;
  VXFileIdentity now;
  if (const int rc = fileIdentity(m_file, now); rc != 0) {
    (void)close();  // the failure to tell what was opened is the answer
    m_errno = rc;
    return VX_ERR_FAILURE;
  }
  VXStatus st = VX_OK;
  {
    std::lock_guard<std::mutex> guard(m_first->mutex);
    if (!m_first->known) {
      m_first->identity = now;
      m_first->known = true;
    }
    if (!m_first->identity.holdsSameBytes(now)) {
      // Nothing is read from another file: what was learnt of the first
      // one would be mixed with its bytes.
      st = VX_ERR_STREAM_FILE_CHANGED;
    } else if (const int descriptor = fileDescriptor(m_file); descriptor >= 0) {
      try {
        m_first->held.push_back(descriptor);
        m_held = descriptor;
      } catch (const std::bad_alloc&) {
        st = VX_ERR_NO_MEMORY;
      }
    }
  }
  if (st != VX_OK) (void)close();  // read only: nothing to lose
  return st;
}

VXStatus VXIOFileStream::checkUnchanged() const { return checkFirstFile(true); }

VXStatus VXIOFileStream::checkStillAtPath() const { return checkFirstFile(false); }

VXStatus VXIOFileStream::checkFirstFile(bool heldIsEnough) const {
  // Only what init set is read here: another thread may check the stream
  // of a container while the container's own thread opens and reads it.
  if (!onlyReads() || !m_first) return VX_OK;
  FirstFile& first = *m_first;
  VXFileIdentity identity;
  {
    std::lock_guard<std::mutex> guard(first.mutex);
    if (!first.known) return VX_OK;
    identity = first.identity;
    // Every descriptor held reads the first file (each open checked it):
    // one of them tells whether its bytes changed.
    VXFileIdentity held;
    if (!first.held.empty() && descriptorIdentity(first.held.front(), held) == 0) {
      if (!identity.holdsSameBytes(held)) return VX_ERR_STREAM_FILE_CHANGED;
      if (heldIsEnough) return VX_OK;
    }
  }
  // Nothing held, or what a new open would meet.
  VXFileIdentity now;
  const int rc = pathIdentity(first.path, now);
  if (rc == ENOENT || rc == ENOTDIR) return VX_ERR_STREAM_FILE_REMOVED;
  if (rc != 0) return VX_OK;
  return identity.holdsSameBytes(now) ? VX_OK : VX_ERR_STREAM_FILE_CHANGED;
}

VXStatus VXIOFileStream::close() {
  m_positioned = false;
  m_buffered = 0;
  m_buffer.reset();
  if (m_held >= 0) {
    // Before the descriptor is closed (and its number given to another
    // file): a check of the first file may use it until then.
    std::lock_guard<std::mutex> guard(m_first->mutex);
    auto& held = m_first->held;
    if (auto it = std::find(held.begin(), held.end(), m_held); it != held.end()) held.erase(it);
    m_held = -1;
  }
  if (!m_file) return VX_OK;
  if (std::fclose(m_file) != 0) {
    // The C run time releases the handle even when fclose reports a failed
    // flush; keeping it would close it twice later.
    m_file = nullptr;
    m_errno = errno;
    return VX_ERR_FAILURE;
  }
  m_file = nullptr;
  return VX_OK;
}

uint32_t VXIOFileStream::read(void* buffer, uint32_t count) {
  if (!m_file) return 0;
  if (m_positioned) return readAtPosition(static_cast<uint8_t*>(buffer), count);
  if (m_direction == kWrite) fseeko(m_file, 0, SEEK_CUR);
  m_direction = kRead;
  errno = 0;
  size_t got = std::fread(buffer, 1, count, m_file);
  if (got < count && std::ferror(m_file)) m_errno = errno;
  return static_cast<uint32_t>(got);
}

uint32_t VXIOFileStream::write(const void* buffer, uint32_t count) {
  if (!m_file) return 0;
  if (m_direction == kRead) fseeko(m_file, 0, SEEK_CUR);
  m_direction = kWrite;
  errno = 0;
  size_t put = std::fwrite(buffer, 1, count, m_file);
  if (put < count) m_errno = errno;
  return static_cast<uint32_t>(put);
}

uint32_t VXIOFileStream::readAtPosition(uint8_t* to, uint32_t count) {
  uint32_t done = 0;
  // What the buffer holds from the position on.
  if (m_position >= m_bufferAt && uint64_t(m_position - m_bufferAt) < m_buffered) {
    const size_t from = size_t(m_position - m_bufferAt);
    done = uint32_t(std::min<size_t>(count, m_buffered - from));
    std::memcpy(to, m_buffer.get() + from, done);
    m_position += done;
  }
  if (done == count) return done;
  const uint32_t rest = count - done;
  size_t got = 0;
  int rc = 0;
  if (rest < kBufferBytes && !m_buffer) m_buffer.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  if (rest < kBufferBytes && m_buffer) {
    m_buffered = 0;
    rc = readFileAt(m_file, uint64_t(m_position), m_buffer.get(), kBufferBytes, got);
    m_bufferAt = m_position;
    m_buffered = got;
    got = std::min<size_t>(got, rest);
    std::memcpy(to + done, m_buffer.get(), got);
  } else {
    // As large as the buffer (or none could be had): straight to the
    // caller.
    rc = readFileAt(m_file, uint64_t(m_position), to + done, rest, got);
  }
  m_position += int64_t(got);
  done += uint32_t(got);
  if (rc != 0) {
    m_failed = true;
    m_errno = rc;
  } else if (done < count) {
    m_atEnd = true;
  }
  return done;
}

VXStatus VXIOFileStream::seekPosition(int64_t offset, int origin) {
  int64_t base = origin == VX_SEEK_CURRENT ? m_position : 0;
  if (origin == VX_SEEK_END) {
    VXFileIdentity now;
    if (const int rc = fileIdentity(m_file, now); rc != 0) {
      m_errno = rc;
      return VX_ERR_FAILURE;
    }
    if (now.size > uint64_t(INT64_MAX)) {
      m_errno = EOVERFLOW;
      return VX_ERR_FAILURE;
    }
    base = int64_t(now.size);
  }
  // As the C run time: no position before the start, nor past what the
  // offsets hold; past the end is allowed (a read there gets nothing).
  if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) {
    m_errno = offset < 0 ? EINVAL : EOVERFLOW;
    return VX_ERR_FAILURE;
  }
  m_position = base + offset;
  m_atEnd = false;
  return VX_OK;
}

VXStatus VXIOFileStream::seek(int64_t offset, int origin) {
  int whence;
  switch (origin) {
    case VX_SEEK_BEGIN:
      whence = SEEK_SET;
      break;
    case VX_SEEK_CURRENT:
      whence = SEEK_CUR;
      break;
    case VX_SEEK_END:
      whence = SEEK_END;
      break;
    default:
      return VX_ERR_STREAM_BAD_ARG;
  }
  m_direction = kNone;
  if (!m_file) return VX_ERR_STREAM_OPEN_STATE;
  if (m_positioned) return seekPosition(offset, origin);
  if (fseeko(m_file, static_cast<off_t>(offset), whence) != 0) {
    m_errno = errno;
    return VX_ERR_FAILURE;
  }
  return VX_OK;
}

int64_t VXIOFileStream::tell() {
  if (!m_file) return -1;
  if (m_positioned) return m_position;
  return static_cast<int64_t>(ftello(m_file));
}

bool VXIOFileStream::atEnd() {
  if (!m_file) return true;
  if (m_positioned) return m_atEnd;
  return std::feof(m_file) != 0;
}

VXIOStreamInf* VXIOFileStream::clone() {
  VXIOFileStream* copy = new (std::nothrow) VXIOFileStream;
  if (!copy) return nullptr;
  // A clone is another view of the same data: a writing mode that creates
  // or truncates ("w...") would erase what the original wrote, so the clone
  // opens the existing file for update instead.
  std::string mode = m_mode;
  if (m_hasMode && !mode.empty() && mode[0] == 'w') {
    std::string rest;
    for (char c : mode.substr(1)) {
      if (c != '+') rest += c;
    }
    mode = "r+" + rest;
  }
  if (copy->init(m_path, m_hasMode ? mode.c_str() : nullptr) != VX_OK) {
    delete copy;
    return nullptr;
  }
  copy->m_first = m_first;
  return copy;
}

int VXIOFileStream::lastError() {
  if (!m_file) return VX_ERR_STREAM_OPEN_STATE;
  if (m_positioned) return m_failed ? (m_errno != 0 ? m_errno : EIO) : 0;
  if (std::ferror(m_file)) return m_errno != 0 ? m_errno : EIO;
  return 0;
}

const char* VXIOFileStream::idText() {
  if (m_hasId) return m_id.c_str();
  return m_path.text() ? m_path.text() : "";
}

}  // namespace Vantrel
