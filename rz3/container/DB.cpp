/*
 * Indexes a stream of packets and reads and writes it. readAll walks the headers and appends a
 * proxy for each listed packet; the proxy records where that packet's body lies in the stream. A
 * proxy's first getObject builds the body and then keeps it. Bodies can also be objects added
 * whole, or bytes that a delegate writes on demand. writeAll writes each header, then its body,
 * then patches the length, and echoes the header to an attached side stream. Bodies that answer
 * deferred are rewritten in a second pass at the position recorded for them.
 */
#include "rz3/container/DB.h"

#include <new>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

namespace {
// Reports the stream's own recorded error when it has one, so that a failed tell names its cause
// rather than the generic status.
VXStatus lastErrorOr(VXIOStreamInf& s, VXStatus fallback) {
  int e = s.lastError();
  return e != 0 ? VXStatus(e) : fallback;
}
}  // namespace

// Seeks to the recorded offset and lets a fresh body parse exactly m_length bytes. The proxy keeps
// nothing from a successful read; getObject keeps the body instead.
VXStatus DBObjectProxyImpStream::load(DB& db, const DBObjectType& header, DBObject*& out) {
  out = nullptr;
  // Kept from the bytes read; another file at the path is what a query
  // meets now.
  if (m_damage != VX_OK) {
    const VXStatus changed = checkFileUnchanged(m_stream);
    return changed != VX_OK ? changed : m_damage;
  }
  // The unique_ptr frees the body on every failing return; out receives it only after a complete
  // read.
  std::unique_ptr<DBObject> body(db.newObject(header));
  if (!body) return RZ3_ERR_MISSING;
  // The stream is opened only when it is closed, so a stream the caller holds open is left open.
  const bool openedHere = !m_stream->isOpen();
  VXStatus st = openedHere ? m_stream->open() : VX_OK;
  if (st == VX_OK) st = m_stream->seek(m_offset, VX_SEEK_BEGIN);
  if (st == VX_OK) st = body->read(*m_stream, m_length);
  // Read only: a failed close loses nothing once the body is read.
  if (openedHere && m_stream->isOpen()) (void)m_stream->close();
  // Bytes that do not parse do not parse the next time either: every later
  // query of this packet fails at once, without a read. Any other failure
  // (a file that cannot be opened now, another file at the path, memory)
  // passes, and the next query reads again.
  if (isRZ3DamageStatus(st)) m_damage = st;
  if (st != VX_OK) return st;
  out = body.release();
  return VX_OK;
}

// Copies the raw bytes without parsing them. An open stream's position is restored afterwards, so
// a reader sharing that stream resumes where it stopped. A closed stream is opened for the copy
// and closed again.
VXStatus DBObjectProxyImpStream::writeBody(VXIOStreamInf& target) {
  int64_t remembered = -1;
  bool openedHere = false;
  if (m_stream->isOpen()) {
    remembered = m_stream->tell();
    if (remembered < 0) return RZ3_ERR_SEEK;
  } else {
    VXStatus st = m_stream->open();
    if (st != VX_OK) return st;
    openedHere = true;
  }
  VXStatus st = m_stream->seek(m_offset, VX_SEEK_BEGIN);
  if (st == VX_OK) st = RZ3StreamIO::copyBytes(target, *m_stream, m_length);
  if (openedHere) {
    (void)m_stream->close();  // read only: the copy's status is the answer
  } else if (m_stream->seek(remembered, VX_SEEK_BEGIN) != VX_OK && st == VX_OK) {
    // A failed restore turns a successful copy into a seek error, but it never hides an earlier
    // failure.
    st = RZ3_ERR_SEEK;
  }
  return st;
}

// The delegate writes the whole body into a memory stream. The size is the position after that
// write, and the body parses from offset zero. Each load asks the delegate again; the memory
// stream is released on return.
VXStatus DBObjectProxyImpIndirectStream::load(DB& db, const DBObjectType& header, DBObject*& out) {
  out = nullptr;
  auto mem = RZ3StreamIO::newMemoryStream();
  if (!mem) return RZ3_ERR_WRITE;
  VXStatus st = m_delegate->writeTo(*mem);
  if (st != VX_OK) return st;
  int64_t size = mem->tell();
  if (size < 0 || mem->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_WRITE;
  std::unique_ptr<DBObject> body(db.newObject(header));
  if (!body) return RZ3_ERR_MISSING;
  st = body->read(*mem, size);
  (void)mem->close();  // a memory stream closes without failing
  if (st != VX_OK) return st;
  out = body.release();
  return VX_OK;
}

// Compares the headers owned by the two loaded bodies, not their bytes. A proxy whose body has not
// been loaded never matches, not even the same packet.
bool DBObjectProxy::sameBody(const DBObjectProxy& other) const {
  DBObject* a = m_imp->heldObject();
  DBObject* b = other.m_imp->heldObject();
  return a != nullptr && b != nullptr && a->matchHeader(*b);
}

// A held body returns at once. Otherwise the loaded body replaces the implementation, carrying
// over the deferred and source positions, so later calls skip the read. A failed load leaves the
// proxy as it was, and the next call tries again.
VXStatus DBObjectProxy::getObject(DBObject*& out) {
  out = m_imp->heldObject();
  if (out != nullptr) return VX_OK;
  DBObject* body = nullptr;
  VXStatus st = m_imp->load(m_db, *m_header, body);
  if (st != VX_OK) return st;
  std::unique_ptr<DBObject> owned(body);
  std::unique_ptr<DBObjectProxyImp> imp(new (std::nothrow) DBObjectProxyImpObject(std::move(owned)));
  if (!imp) return RZ3_ERR_CREATE;
  imp->deferredPosition = m_imp->deferredPosition;
  imp->sourceOffset = m_imp->sourceOffset;
  imp->sourceLength = m_imp->sourceLength;
  // The old implementation, and with it any damage status it kept, is destroyed here.
  m_imp = std::move(imp);
  out = m_imp->heldObject();
  return VX_OK;
}

// The DB owns every proxy it lists.
DB::~DB() {
  for (DBObjectProxy* p : m_proxies) delete p;
}

// Equal means the same number of proxies, matched pairwise in stream order; any unloaded body
// makes the answer false.
bool DB::equals(const DB& other) const {
  if (m_proxies.size() != other.m_proxies.size()) return false;
  auto b = other.m_proxies.begin();
  for (auto a = m_proxies.begin(); a != m_proxies.end(); ++a, ++b)
    if (!(*a)->sameBody(**b)) return false;
  return true;
}

// A null implementation (a failed nothrow new in a caller) or a full list yields null, and header
// and implementation are freed. Callers therefore detect allocation failure only through this
// result.
DBObjectProxy* DB::append(std::unique_ptr<DBObjectType> header, std::unique_ptr<DBObjectProxyImp> imp) {
  if (!header || !imp) return nullptr;
  DBObjectProxy* p = new (std::nothrow) DBObjectProxy(*this, std::move(header), std::move(imp));
  if (p == nullptr) return nullptr;
  try {
    m_proxies.pushBack(p);
  } catch (...) {
    delete p;
    return nullptr;
  }
  return p;
}

// Takes the body even when it answers null. The proxy gets its own clone of the header; a failed
// clone also yields null.
DBObjectProxy* DB::addObject(DBObject* body) {
  std::unique_ptr<DBObject> owned(body);
  if (!owned || owned->header() == nullptr) return nullptr;
  auto header = owned->header()->clone();
  std::unique_ptr<DBObjectProxyImp> imp(new (std::nothrow) DBObjectProxyImpObject(std::move(owned)));
  return append(std::move(header), std::move(imp));
}

// The delegate is owned, and freed, even on failure; the caller keeps its header.
DBObjectProxy* DB::addIndirectObject(const DBObjectType& header, DBIndirectStreamDelegate* delegate) {
  std::unique_ptr<DBIndirectStreamDelegate> owned(delegate);
  if (!owned) return nullptr;
  std::unique_ptr<DBObjectProxyImp> imp(new (std::nothrow) DBObjectProxyImpIndirectStream(std::move(owned)));
  return append(header.clone(), std::move(imp));
}

// Appends to out without clearing it. A given match function replaces the header's own match and
// receives the query first.
void DB::query(const DBObjectType& q, RZ3List<DBObjectProxy*>& out, const MatchFn& match) const {
  for (DBObjectProxy* p : m_proxies) {
    bool hit = match ? match(q, p->header()) : q.match(p->header());
    if (hit) out.pushBack(p);
  }
}

// Answers null both for no match and for an ambiguous one, stopping at the second match.
DBObjectProxy* DB::findOne(const DBObjectType& q, const MatchFn& match) const {
  DBObjectProxy* found = nullptr;
  for (DBObjectProxy* p : m_proxies) {
    bool hit = match ? match(q, p->header()) : q.match(p->header());
    if (!hit) continue;
    if (found != nullptr) return nullptr;
    found = p;
  }
  return found;
}

// No match or an ambiguous one still returns VX_OK with out null, so callers must test out.
VXStatus DB::getObject(const DBObjectType& q, DBObject*& out) {
  out = nullptr;
  DBObjectProxy* p = findOne(q);
  if (p == nullptr) return VX_OK;
  return p->getObject(out);
}

// The stream's end is found by seeking there and back; the range is clamped to it. Each packet's
// header is followed by its body. A contents packet switches the walk to the header copies inside
// its body. There cursor, starting at the walk's start, tracks where each described packet lies.
VXStatus DB::readAll(VXIOStreamInf& stream, int64_t length) {
  m_walkStop = WalkStop{};
  const int64_t start = stream.tell();
  if (start < 0) return RZ3_ERR_READ;
  int64_t streamEnd;
  if (stream.seek(0, VX_SEEK_END) != VX_OK) return RZ3_ERR_READ;
  streamEnd = stream.tell();
  if (streamEnd < 0 || stream.seek(start, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_READ;
  m_walkStop.streamEnd = streamEnd;
  if (length < 0) length = streamEnd - start;
  // Never walk past the bytes that exist, whatever length the caller gives.
  if (length > streamEnd - start) length = streamEnd - start;
  const int64_t total = length;
  const int64_t end = start + total;
  int64_t remaining = total;
  // An empty range lists nothing; walkStop then holds only the stream end.
  if (remaining <= 0) return VX_OK;

  bool contents = false;
  int64_t cursor = 0;
  int64_t contentsEnd = 0;
  size_t walked = 0;
  while (remaining > 0) {
    // Every header counts here, copies and unlisted packets included.
    if (++walked > kMaxEntries) {
      m_entryLimitHit = true;
      return RZ3_ERR_CREATE;
    }
    const int64_t headerStart = stream.tell();
    if (headerStart < 0) return lastErrorOr(stream, RZ3_ERR_READ);
    int64_t measureFrom = headerStart;
    std::unique_ptr<DBObjectType> header = newHeader();
    if (!header) return RZ3_ERR_CREATE;
    int64_t bodyLength = 0;
    VXStatus st = header->read(stream, bodyLength);
    if (st != VX_OK) {
      m_walkStop = WalkStop{headerStart, -1, streamEnd, st, contents};
      return st;
    }
    const int64_t here = stream.tell();
    if (here < 0) return lastErrorOr(stream, RZ3_ERR_READ);
    if (here > end) {
      m_walkStop = WalkStop{headerStart, -1, streamEnd, RZ3_ERR_READ, contents};
      return RZ3_ERR_READ;
    }

    if (!contents) {
      // The all-ones length runs to the end of the stream; any other length
      // must fit in what is left, so a hostile length can neither seek
      // backwards nor promise bytes that are not there.
      const int64_t avail = streamEnd - here;
      if (bodyLength == -1) bodyLength = avail;
      if (bodyLength < 0 || bodyLength > avail) {
        m_walkStop = WalkStop{headerStart, bodyLength, streamEnd, RZ3_ERR_READ};
        return RZ3_ERR_READ;
      }
      if (bodyLength > 0 || listsEmptyBody(*header)) {
        std::unique_ptr<DBObjectProxyImp> imp(new (std::nothrow)
                                                  DBObjectProxyImpStream(&stream, here, bodyLength));
        if (!append(header->clone(), std::move(imp))) return RZ3_ERR_CREATE;
      }
      // Example: a contents header of 8 bytes at 0 with a body of 100 gives contentsEnd 108, and
      // the walk skips to 12. Copy 1 (header 8, length 100) moves cursor to 8, not past here 20,
      // so it is not listed; cursor then becomes 108. Copy 2 at 20 (header 8, length 30) lists
      // offset 116, and cursor becomes 146.
      if (isContentsObject(*header) && bodyLength >= 4) {
        contents = true;
        remaining = bodyLength;
        measureFrom = here;
        // Copies describe packets laid out from the walk's start, the contents packet's own among
        // them.
        cursor = start;
        contentsEnd = here + bodyLength;
        if (stream.seek(4, VX_SEEK_CURRENT) != VX_OK) return RZ3_ERR_READ;
      } else if (bodyLength > 0) {
        // An empty body needs no seek: a seek may drop the stream's read
        // buffer, and a walk over millions of empty packets must stay cheap.
        st = stream.seek(here + bodyLength, VX_SEEK_BEGIN);
        if (st != VX_OK) return st;
      }
    } else {
      cursor += here - headerStart;
      if (bodyLength == -1) bodyLength = end - cursor;
      if (bodyLength < 0 || cursor > end || bodyLength > end - cursor) {
        m_walkStop = WalkStop{headerStart, bodyLength, streamEnd, RZ3_ERR_READ, true};
        return RZ3_ERR_READ;
      }
      // Only packets lying past the current read position are listed, so the contents packet
      // itself and earlier packets already listed are not listed twice.
      if (cursor > here && (bodyLength > 0 || listsEmptyBody(*header))) {
        std::unique_ptr<DBObjectProxyImp> imp(new (std::nothrow)
                                                  DBObjectProxyImpStream(&stream, cursor, bodyLength));
        if (!append(header->clone(), std::move(imp))) return RZ3_ERR_CREATE;
      }
      cursor += bodyLength;
    }
    const int64_t now = stream.tell();
    if (now < 0) return RZ3_ERR_READ;
    // In contents mode this counts down the bytes of the contents body; in the plain walk it
    // counts down the range.
    remaining -= now - measureFrom;
    if (contents && remaining <= 0) {
      // Resume the plain walk after the packets that the copies describe,
      // and never before the end of the contents body, so that a file whose
      // copies fall short cannot send the walk round in a loop.
      int64_t next = cursor > contentsEnd ? cursor : contentsEnd;
      if (next - start < total) {
        contents = false;
        if (stream.seek(next, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_READ;
        remaining = total - (next - start);
      } else {
        break;
      }
    }
  }
  return VX_OK;
}

// The header goes out with a length placeholder, patched once the body is written. writeDeferred
// later rewrites a deferred body in place without patching again, so the length fixed here stands.
VXStatus DB::writeProxy(VXIOStreamInf& target, DBObjectProxy& proxy) {
  DBObjectType& header = const_cast<DBObjectType&>(proxy.header());
  if (target.tell() < 0) return RZ3_ERR_WRITE;
  int64_t lengthPos = 0;
  VXStatus st = header.write(target, lengthPos);
  if (st != VX_OK) return st;
  const int64_t bodyStart = target.tell();
  if (bodyStart < 0) return RZ3_ERR_WRITE;
  st = proxy.imp().writeBody(target);
  if (st == RZ3_SIG_DEFERRED) {
    proxy.imp().deferredPosition = bodyStart;
  } else if (st != VX_OK) {
    return st;
  }
  const int64_t bodyEnd = target.tell();
  if (bodyEnd < 0) return RZ3_ERR_WRITE;
  const int64_t bodyLength = bodyEnd - bodyStart;
  st = header.patchLength(target, lengthPos, bodyLength);
  if (st != VX_OK) return st;
  // The side stream receives only the header, with the same length; it gets no body.
  if (m_sideStream != nullptr) {
    int64_t sidePos = 0;
    st = header.write(*m_sideStream, sidePos);
    if (st != VX_OK) return st;
    st = header.patchLength(*m_sideStream, sidePos, bodyLength);
    if (st != VX_OK) return st;
  }
  return proxy.imp().deferredPosition > 0 ? RZ3_SIG_DEFERRED : VX_OK;
}

// A position of 0 means the body was never deferred. The target's position is restored, so any
// later write continues at the end. A second deferral is an error.
VXStatus DB::writeDeferred(VXIOStreamInf& target, DBObjectProxy& proxy) {
  const int64_t at = proxy.imp().deferredPosition;
  if (at == 0) return RZ3_ERR_MISSING;
  const int64_t remembered = target.tell();
  if (remembered < 0) return RZ3_ERR_SEEK;
  if (target.seek(at, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_SEEK;
  VXStatus st = proxy.imp().writeBody(target);
  if (st == RZ3_SIG_DEFERRED) return RZ3_ERR_WRITE;
  if (st != VX_OK) return st;
  if (target.seek(remembered, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_SEEK;
  return VX_OK;
}

// Deferred bodies are written after every other packet and its side-stream copy. Progress counts
// only finished proxies. Example: with A, B (deferred), C and D, the reports are 0, 0.25, 0.25 and
// 0.5, then 0.75 before B and 1.
VXStatus DB::writeAll(VXIOStreamInf& stream) {
  m_sideStreamStart = m_sideStream != nullptr ? m_sideStream->tell() : 0;
  const size_t count = m_proxies.size();
  size_t done = 0;
  RZ3List<DBObjectProxy*> deferred;
  for (DBObjectProxy* p : m_proxies) {
    // Progress is a report: its answer does not steer the write (the
    // interrupt delegate does).
    if (m_progress) (void)m_progress(count ? static_cast<float>(done) / static_cast<float>(count) : 0.0f);
    VXStatus st = writeProxy(stream, *p);
    if (st == RZ3_SIG_DEFERRED) {
      deferred.pushBack(p);
    } else {
      ++done;
      if (st != VX_OK) return st;
    }
    if (m_interrupt) {
      VXStatus in = m_interrupt();
      if (in != VX_OK) return in;
    }
  }
  for (DBObjectProxy* p : deferred) {
    // Progress is advisory; the interrupt is what stops a write.
    if (m_progress) (void)m_progress(static_cast<float>(done) / static_cast<float>(count));
    VXStatus st = writeDeferred(stream, *p);
    if (st != VX_OK) return st;
    if (m_interrupt) {
      VXStatus in = m_interrupt();
      if (in != VX_OK) return in;
    }
    ++done;
  }
  if (m_progress) (void)m_progress(1.0f);  // progress is advisory
  return VX_OK;
}

}  // namespace Vantrel
