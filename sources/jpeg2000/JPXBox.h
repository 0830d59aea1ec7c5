#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class J2KCompressedTarget;
class JP2InputBox;
class JP2OutputBox;

// What read answers on an association box (built only by the factory).
inline constexpr VXStatus kJPXReadUnsupported = 6;

// A metadata box of a JP2/JPX file held in memory, so that it can be found
// by content and copied whole into another box stream.
class JPXBox {
 public:
  enum Type { kXML = 1, kUUID = 2, kLabel = 3, kNumberList = 4, kAssociation = 5 };

  virtual ~JPXBox() = default;
  virtual int getType() const = 0;
  // As a new top-level box of target when it is given, else as a sub-box of
  // parent. 0, or 50910 when the target refused bytes.
  virtual VXStatus write(J2KCompressedTarget* target, JP2OutputBox* parent) const = 0;
  // Fills the object from the rest of the open box.
  virtual VXStatus read(JP2InputBox& box) = 0;

 protected:
  // Opens the output box for write's two forms.
  static void openOutput(JP2OutputBox& out, uint32_t type, J2KCompressedTarget* target, JP2OutputBox* parent);
  static VXStatus closeOutput(JP2OutputBox& out);
};

class JPXBoxXML : public JPXBox {
 public:
  int getType() const override { return kXML; }
  VXStatus write(J2KCompressedTarget* target, JP2OutputBox* parent) const override;
  VXStatus read(JP2InputBox& box) override;
  const std::vector<uint8_t>& text() const { return m_text; }
  void setText(std::vector<uint8_t> text) { m_text = std::move(text); }

 private:
  std::vector<uint8_t> m_text;
};

class JPXBoxUUID : public JPXBox {
 public:
  static constexpr size_t kIdSize = 16;
  int getType() const override { return kUUID; }
  VXStatus write(J2KCompressedTarget* target, JP2OutputBox* parent) const override;
  // 50910 when the payload is shorter than the identifier.
  VXStatus read(JP2InputBox& box) override;
  const uint8_t* id() const { return m_id; }
  const std::vector<uint8_t>& data() const { return m_data; }
  void set(const uint8_t id[kIdSize], std::vector<uint8_t> data);

 private:
  uint8_t m_id[kIdSize] = {};
  std::vector<uint8_t> m_data;
};

class JPXBoxLabel : public JPXBox {
 public:
  int getType() const override { return kLabel; }
  VXStatus write(J2KCompressedTarget* target, JP2OutputBox* parent) const override;
  VXStatus read(JP2InputBox& box) override;
  // Zero-terminated; a label holding a zero byte reads up to it.
  const char* text() const { return m_text.c_str(); }
  void setText(std::string text) { m_text = std::move(text); }

 private:
  std::string m_text;
};

class JPXBoxNList : public JPXBox {
 public:
  int getType() const override { return kNumberList; }
  VXStatus write(J2KCompressedTarget* target, JP2OutputBox* parent) const override;
  // Whole big-endian words; a trailing partial word is ignored.
  VXStatus read(JP2InputBox& box) override;
  const std::vector<uint32_t>& numbers() const { return m_numbers; }
  void setNumbers(std::vector<uint32_t> numbers) { m_numbers = std::move(numbers); }

 private:
  std::vector<uint32_t> m_numbers;
};

class JPXBoxAssoc : public JPXBox {
 public:
  int getType() const override { return kAssociation; }
  VXStatus write(J2KCompressedTarget* target, JP2OutputBox* parent) const override;
  // Status 6: association boxes are built by the factory.
  VXStatus read(JP2InputBox& box) override;

  // Borrowed; null when the first sub-box was not one that is held.
  const JPXBox* key() const { return m_key.get(); }
  size_t childCount() const { return m_children.size(); }
  const JPXBox* child(size_t i) const { return i < m_children.size() ? m_children[i].get() : nullptr; }
  void setKey(std::unique_ptr<JPXBox> key) { m_key = std::move(key); }
  void addChild(std::unique_ptr<JPXBox> child) { m_children.push_back(std::move(child)); }

 private:
  std::unique_ptr<JPXBox> m_key;
  std::vector<std::unique_ptr<JPXBox>> m_children;
};

// The box factory: the object for an open box by its type, null (and 0) for
// types that are not held. Association boxes are built recursively, at most
// kMaxBoxDepth deep (deeper: 50910).
VXStatus readJPXBox(JP2InputBox& box, std::unique_ptr<JPXBox>& out);

}  // namespace Vantrel
