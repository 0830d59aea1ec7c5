#pragma once

#include <cstdint>
#include <string>

#include "rz3/container/DB.h"

namespace Vantrel {

struct RZ3Version {
  uint8_t major = 3;
  uint8_t minor = 4;
  uint8_t revision = 0;
  uint8_t build = 97;

  uint32_t asNumber() const {
    return (uint32_t{major} << 24) | (uint32_t{minor} << 16) | (uint32_t{revision} << 8) | build;
  }
  bool operator==(const RZ3Version&) const = default;
};

// The object database of an RZ3/RZ4 file: the 8-byte lead record ("vorx"
// and four version bytes) around the packet sequence.
class RZ3PacketDB final : public DB {
 public:
  static constexpr char kMagic[4] = {'v', 'o', 'r', 'x'};
  static constexpr uint32_t kRZ4Version = 0x03040061;  // 3.4.0.97

  // Image kinds of the container's image list.
  static constexpr int32_t kKindNewer = 0;
  static constexpr int32_t kKindRZ3 = 2;
  static constexpr int32_t kKindRZ2 = 3;
  static constexpr int32_t kKindRZ4 = 5;

  RZ3PacketDB() = default;

  static bool isAcceptedVersion(const RZ3Version& v);

  VXStatus readLead(VXIOStreamInf& stream);
  VXStatus writeLead(VXIOStreamInf& stream);
  VXStatus readAll(VXIOStreamInf& stream, int64_t length = -1) override;
  VXStatus writeAll(VXIOStreamInf& stream) override;
  std::unique_ptr<DBObjectType> newHeader() override;
  DBObject* newObject(const DBObjectType& header) override;
  bool isContentsObject(const DBObjectType& header) const override;
  // Raw packets and packets of types this library has no body for are not
  // listed when empty: nothing reads them, and nothing is lost.
  bool listsEmptyBody(const DBObjectType& header) const override;

  // Where and why the last readAll stopped inside the packet sequence, in
  // words for a person (empty when it did not stop on a packet): the lead
  // was accepted, so the file is damaged or cut there, whatever its status
  // says of containers in general.
  std::string describeWalkStop() const;
  // After a walk that ended on a whole packet at the end of the file, where
  // a part the image needs was not among the packets (what: "any image's
  // header packet", "the planeset packet of image 0"): the file was most
  // likely cut on a packet's end, which no header can show.
  std::string describeMissingPart(const std::string& what) const;

  // 2 below 3.4.0.97, 5 at it, 0 above.
  int32_t compareVersion() const;
  const RZ3Version& version() const { return m_version; }
  void setVersion(const RZ3Version& v) { m_version = v; }

 private:
  RZ3Version m_version;
};

}  // namespace Vantrel
