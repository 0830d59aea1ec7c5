/*
 * Reads and writes the in-memory JP2/JPX metadata boxes: XML, UUID, label, number list and
 * association. Each write opens an output box, either at the top level of a compressed target or
 * nested in a parent box. It then writes the payload and reports a failed close as a box-read
 * error. An association writes its key and then its children, nested inside itself. Reading goes
 * through readJPXBox, which picks the class from the open box's type and leaves null for types
 * that are not held. It builds associations by recursing into their sub-boxes, taking the first as
 * the key and the rest as children.
 */
#include "sources/jpeg2000/JPXBox.h"

#include <cstring>
#include <new>

#include "sources/jpeg2000/J2KStreamAdapters.h"
#include "sources/jpeg2000/JP2Box.h"

namespace Vantrel {

// When both are given, the target wins; the parent is used only when the target is null.
void JPXBox::openOutput(JP2OutputBox& out, uint32_t type, J2KCompressedTarget* target, JP2OutputBox* parent) {
  if (target != nullptr) {
    out.open(type, target);
  } else {
    out.open(type, parent);
  }
}

VXStatus JPXBox::closeOutput(JP2OutputBox& out) { return out.close() ? VX_OK : VX_ERR_J2K_BOX_READ; }

VXStatus JPXBoxXML::write(J2KCompressedTarget* target, JP2OutputBox* parent) const {
  JP2OutputBox out;
  openOutput(out, JP2Type::kXML, target, parent);
  out.write(m_text.data(), m_text.size());
  return closeOutput(out);
}

// readRest takes the whole remaining payload as the text.
VXStatus JPXBoxXML::read(JP2InputBox& box) { return box.readRest(m_text) ? VX_OK : VX_ERR_J2K_BOX_READ; }

void JPXBoxUUID::set(const uint8_t id[kIdSize], std::vector<uint8_t> data) {
  std::memcpy(m_id, id, kIdSize);
  m_data = std::move(data);
}

VXStatus JPXBoxUUID::write(J2KCompressedTarget* target, JP2OutputBox* parent) const {
  JP2OutputBox out;
  openOutput(out, JP2Type::kUUID, target, parent);
  out.write(m_id, kIdSize);
  out.write(m_data.data(), m_data.size());
  return closeOutput(out);
}

VXStatus JPXBoxUUID::read(JP2InputBox& box) {
  // A payload shorter than the 16-byte identifier fails here, before any data is read.
  if (!box.readExact(m_id, kIdSize)) return VX_ERR_J2K_BOX_READ;
  return box.readRest(m_data) ? VX_OK : VX_ERR_J2K_BOX_READ;
}

VXStatus JPXBoxLabel::write(J2KCompressedTarget* target, JP2OutputBox* parent) const {
  JP2OutputBox out;
  openOutput(out, JP2Type::kLabel, target, parent);
  // strlen of c_str writes only up to the first zero byte, so a label holding "ab", a zero byte
  // and "c" is written as "ab".
  out.write(m_text.data(), std::strlen(m_text.c_str()));
  return closeOutput(out);
}

VXStatus JPXBoxLabel::read(JP2InputBox& box) {
  // Read where it is held: its length was checked against the stream and
  // the cap.
  m_text.assign(size_t(box.remaining()), '\0');
  return box.readExact(m_text.data(), m_text.size()) ? VX_OK : VX_ERR_J2K_BOX_READ;
}

VXStatus JPXBoxNList::write(J2KCompressedTarget* target, JP2OutputBox* parent) const {
  JP2OutputBox out;
  openOutput(out, JP2Type::kNumberList, target, parent);
  for (uint32_t n : m_numbers) out.writeWord(n);
  return closeOutput(out);
}

VXStatus JPXBoxNList::read(JP2InputBox& box) {
  // Whole words, read where they are held and turned in place.
  m_numbers.assign(size_t(box.remaining() / 4), 0);
  // A 10-byte payload gives two words; the last two bytes stay unread.
  if (!box.readExact(m_numbers.data(), m_numbers.size() * 4)) return VX_ERR_J2K_BOX_READ;
  for (uint32_t& n : m_numbers) {
    const auto* b = reinterpret_cast<const uint8_t*>(&n);
    // The bytes are put back together most significant first, so 00 00 01 02 gives 258 whatever
    // the host's byte order.
    n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  return VX_OK;
}

VXStatus JPXBoxAssoc::write(J2KCompressedTarget* target, JP2OutputBox* parent) const {
  JP2OutputBox out;
  openOutput(out, JP2Type::kAssociation, target, parent);
  // A key is null when the first sub-box was of a type not held; then only the children are
  // written.
  if (m_key != nullptr) {
    // With a null target, the key nests inside out; the first failure returns at once and out is
    // not closed.
    if (VXStatus st = m_key->write(nullptr, &out); st != VX_OK) return st;
  }
  for (const auto& child : m_children) {
    if (VXStatus st = child->write(nullptr, &out); st != VX_OK) return st;
  }
  return closeOutput(out);
}

VXStatus JPXBoxAssoc::read(JP2InputBox&) { return kJPXReadUnsupported; }

namespace {

template <class T>
VXStatus readSimple(JP2InputBox& box, std::unique_ptr<JPXBox>& out) {
  // nothrow turns an allocation failure into VX_ERR_NO_MEMORY instead of an exception.
  std::unique_ptr<T> made(new (std::nothrow) T());
  if (made == nullptr) return VX_ERR_NO_MEMORY;
  // On a failed read, out stays as readJPXBox reset it, null.
  if (VXStatus st = made->read(box); st != VX_OK) return st;
  out = std::move(made);
  return VX_OK;
}

}  // namespace

VXStatus readJPXBox(JP2InputBox& box, std::unique_ptr<JPXBox>& out) {
  // out is cleared first, so every failure and every type not held leaves it null.
  out.reset();
  switch (box.type()) {
    case JP2Type::kXML:
      return readSimple<JPXBoxXML>(box, out);
    case JP2Type::kUUID:
      return readSimple<JPXBoxUUID>(box, out);
    case JP2Type::kLabel:
      return readSimple<JPXBoxLabel>(box, out);
    case JP2Type::kNumberList:
      return readSimple<JPXBoxNList>(box, out);
    case JP2Type::kAssociation:
      break;
    default:
      // A type not held is not an error: the caller gets VX_OK with a null box.
      return VX_OK;
  }
  std::unique_ptr<JPXBoxAssoc> assoc(new (std::nothrow) JPXBoxAssoc());
  if (assoc == nullptr) return VX_ERR_NO_MEMORY;
  // The depth limit is checked by openFirstSub, before the recursion.
  JP2InputBox sub;
  VXStatus st = sub.openFirstSub(box);
  // An association with no sub-boxes gives an empty object with no key.
  if (st == VX_SIG_BOX_ABSENT) {
    out = std::move(assoc);
    return VX_OK;
  }
  if (st != VX_OK) return st;
  std::unique_ptr<JPXBox> key;
  // A key of a type not held comes back null and is stored as such.
  if ((st = readJPXBox(sub, key)) != VX_OK) return st;
  assoc->setKey(std::move(key));
  while ((st = sub.openNext()) == VX_OK) {
    std::unique_ptr<JPXBox> child;
    if ((st = readJPXBox(sub, child)) != VX_OK) return st;
    // Children of types not held are dropped, so child(i) counts only held boxes.
    if (child != nullptr) assoc->addChild(std::move(child));
  }
  // The loop ends normally on VX_SIG_BOX_ABSENT; any other status is a read error and is passed
  // on.
  if (st != VX_SIG_BOX_ABSENT) return st;
  out = std::move(assoc);
  return VX_OK;
}

}  // namespace Vantrel
