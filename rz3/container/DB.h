#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3List.h"

namespace Vantrel {

class DB;
class DBObjectProxy;

// Abstract packet header of the object database.
class DBObjectType {
 public:
  virtual ~DBObjectType() = default;
  // Null when memory runs out.
  virtual std::unique_ptr<DBObjectType> clone() const = 0;
  virtual bool match(const DBObjectType& other) const = 0;
  virtual VXStatus read(VXIOStreamInf& stream, int64_t& bodyLength) = 0;
  virtual VXStatus patchLength(VXIOStreamInf& stream, int64_t lengthPosition, int64_t bodyLength) = 0;
  virtual VXStatus write(VXIOStreamInf& stream, int64_t& lengthPosition) = 0;
  // Bytes that write() produces.
  virtual uint32_t encodedSize() const = 0;
};

// Abstract packet body; owns a clone of the header it was built for.
class DBObject {
 public:
  explicit DBObject(const DBObjectType& header) : m_header(header.clone()) {}
  virtual ~DBObject() = default;
  DBObject(const DBObject&) = delete;
  DBObject& operator=(const DBObject&) = delete;

  bool matchHeader(const DBObject& other) const {
    return m_header && other.m_header && m_header->match(*other.m_header);
  }
  // Null when memory runs out.
  virtual DBObject* clone() const = 0;
  virtual VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) = 0;
  virtual VXStatus write(VXIOStreamInf& stream) = 0;

  const DBObjectType* header() const { return m_header.get(); }

 protected:
  std::unique_ptr<DBObjectType> m_header;
};

// Produces the bytes of a body into the stream it is given.
class DBIndirectStreamDelegate {
 public:
  virtual ~DBIndirectStreamDelegate() = default;
  virtual VXStatus writeTo(VXIOStreamInf& stream) = 0;
};

class DBObjectProxyImp {
 public:
  virtual ~DBObjectProxyImp() = default;
  virtual VXStatus load(DB& db, const DBObjectType& header, DBObject*& out) = 0;
  virtual DBObject* heldObject() const { return nullptr; }
  virtual VXStatus writeBody(VXIOStreamInf& target) = 0;

  int64_t deferredPosition = 0;
  // Where the body lay in the stream it was read from (-1 for a body that
  // was not read from a stream); kept when the body is loaded.
  int64_t sourceOffset = -1;
  int64_t sourceLength = -1;
};

// A body that lies in a stream at a known offset (read from a file).
class DBObjectProxyImpStream final : public DBObjectProxyImp {
 public:
  DBObjectProxyImpStream(VXIOStreamInf* stream, int64_t offset, int64_t length)
      : m_stream(stream), m_offset(offset), m_length(length) {
    sourceOffset = offset;
    sourceLength = length;
  }
  VXStatus load(DB& db, const DBObjectType& header, DBObject*& out) override;
  VXStatus writeBody(VXIOStreamInf& target) override;
  int64_t offset() const { return m_offset; }
  int64_t length() const { return m_length; }

 private:
  VXIOStreamInf* m_stream;
  int64_t m_offset;
  int64_t m_length;
  // The status of a body whose bytes did not parse (0 while none failed so).
  VXStatus m_damage = VX_OK;
};

// A body produced on demand by a delegate (owned).
class DBObjectProxyImpIndirectStream final : public DBObjectProxyImp {
 public:
  explicit DBObjectProxyImpIndirectStream(std::unique_ptr<DBIndirectStreamDelegate> d)
      : m_delegate(std::move(d)) {}
  VXStatus load(DB& db, const DBObjectType& header, DBObject*& out) override;
  VXStatus writeBody(VXIOStreamInf& target) override { return m_delegate->writeTo(target); }

 private:
  std::unique_ptr<DBIndirectStreamDelegate> m_delegate;
};

// A body already built (owned).
class DBObjectProxyImpObject final : public DBObjectProxyImp {
 public:
  explicit DBObjectProxyImpObject(std::unique_ptr<DBObject> o) : m_object(std::move(o)) {}
  VXStatus load(DB&, const DBObjectType&, DBObject*& out) override {
    out = m_object.get();
    return VX_OK;
  }
  DBObject* heldObject() const override { return m_object.get(); }
  VXStatus writeBody(VXIOStreamInf& target) override { return m_object->write(target); }

 private:
  std::unique_ptr<DBObject> m_object;
};

// One packet of the database: a header copy and the means to its body.
class DBObjectProxy {
 public:
  DBObjectProxy(DB& db, std::unique_ptr<DBObjectType> header, std::unique_ptr<DBObjectProxyImp> imp)
      : m_db(db), m_header(std::move(header)), m_imp(std::move(imp)) {}

  const DBObjectType& header() const { return *m_header; }
  DBObjectProxyImp& imp() const { return *m_imp; }
  bool sameBody(const DBObjectProxy& other) const;
  // The body, loaded on first use and kept; borrowed from the proxy.
  VXStatus getObject(DBObject*& out);

 private:
  DB& m_db;
  std::unique_ptr<DBObjectType> m_header;
  std::unique_ptr<DBObjectProxyImp> m_imp;
};

// The in-memory index of a packet stream, in stream order.
class DB {
 public:
  using MatchFn = std::function<bool(const DBObjectType& query, const DBObjectType& candidate)>;
  using ProgressFn = std::function<VXStatus(float)>;
  using InterruptFn = std::function<VXStatus()>;

  DB() = default;
  virtual ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  virtual bool equals(const DB& other) const;
  // Reads every header over length bytes from the current position (to the
  // end of the stream when length is negative), without the bodies.
  virtual VXStatus readAll(VXIOStreamInf& stream, int64_t length);
  virtual VXStatus writeAll(VXIOStreamInf& stream);
  virtual std::unique_ptr<DBObjectType> newHeader() = 0;
  virtual DBObject* newObject(const DBObjectType& header) = 0;
  virtual bool isContentsObject(const DBObjectType& header) const = 0;
  // Whether readAll lists a packet of this header whose body is empty. A
  // format lists only the kinds where an empty body still says something,
  // so that a stream of empty packets (a file of zeros, say) costs no
  // memory.
  virtual bool listsEmptyBody(const DBObjectType& header) const { return true; }

  // Most packet headers readAll walks in one stream, listed or not; beyond
  // them it fails with 2012, as when memory for an entry runs out. A file
  // holds a handful of packets per image (the planes are one packet), so
  // this leaves room for tens of thousands of images, while a hostile file
  // of tiny packets costs at most about 50 MB and a fraction of a second
  // whatever its size.
  static constexpr size_t kMaxEntries = size_t(1) << 18;

  // Takes ownership of the body; null when memory runs out.
  DBObjectProxy* addObject(DBObject* body);
  DBObjectProxy* addIndirectObject(const DBObjectType& header, DBIndirectStreamDelegate* delegate);

  void query(const DBObjectType& queryHeader, RZ3List<DBObjectProxy*>& out,
             const MatchFn& match = nullptr) const;
  DBObjectProxy* findOne(const DBObjectType& queryHeader, const MatchFn& match = nullptr) const;
  VXStatus getObject(const DBObjectType& queryHeader, DBObject*& out);

  // Null when none is attached: header copies are then discarded.
  VXIOStreamInf* sideStream() const { return m_sideStream; }
  void setSideStream(VXIOStreamInf* stream) { m_sideStream = stream; }
  // Side-stream position when the running (or last) writeAll began, so that
  // a body that collects the copies takes only those of this write.
  int64_t sideStreamStart() const { return m_sideStreamStart; }

  void setProgressDelegate(ProgressFn fn) { m_progress = std::move(fn); }
  void setInterruptDelegate(InterruptFn fn) { m_interrupt = std::move(fn); }

  const RZ3List<DBObjectProxy*>& proxies() const { return m_proxies; }
  size_t size() const { return m_proxies.size(); }
  // True once a walk stopped at kMaxEntries, so that a tool can say which
  // limit its 2012 stands for.
  bool entryLimitHit() const { return m_entryLimitHit; }

  // Where the last readAll stopped on a packet header that does not parse or
  // that promises more bytes than the stream holds, so that words can name
  // the damage and where it lies (headerOffset -1: the walk did not stop so;
  // streamEnd is then still where the stream ended).
  struct WalkStop {
    int64_t headerOffset = -1;
    int64_t bodyLength = -1;  // as the header gave it; -1 when it did not parse
    int64_t streamEnd = -1;
    VXStatus status = VX_OK;
    bool headerCopy = false;  // a copy in a contents body, not the packet's own header
  };
  const WalkStop& walkStop() const { return m_walkStop; }

 private:
  VXStatus writeProxy(VXIOStreamInf& target, DBObjectProxy& proxy);
  VXStatus writeDeferred(VXIOStreamInf& target, DBObjectProxy& proxy);
  DBObjectProxy* append(std::unique_ptr<DBObjectType> header, std::unique_ptr<DBObjectProxyImp> imp);

  RZ3List<DBObjectProxy*> m_proxies;
  bool m_entryLimitHit = false;
  WalkStop m_walkStop;
  ProgressFn m_progress;
  InterruptFn m_interrupt;
  VXIOStreamInf* m_sideStream = nullptr;
  int64_t m_sideStreamStart = 0;
};

}  // namespace Vantrel
