#pragma once

#include <atomic>

#include "foundation/base/VXTextConvert.h"

namespace Vantrel {

// A path held as UTF-8 text, with its system-code-page, UTF-16 and Linux
// forms built on first request and kept until the text changes.
//
// Text rules: '\' and '/' both separate on input. Windows forms (drive
// letters, "\\server\share") keep their meaning; a leading single '/' is a
// Linux absolute path. The class inserts '\' between joined parts, except
// after a Linux absolute path, where it inserts '/'. Whatever the text, the
// file system is handed systemPath(): the UTF-8 text with every '\' mapped to
// '/'.
//
// Several threads may read one path at once (the cached forms are installed
// atomically); changing a path while another thread reads it is not
// supported.
class VXFilePath {
 public:
  VXFilePath() = default;
  // encoding VX_TEXT_UTF8 takes the text as UTF-8; any other value converts
  // it from the system code page. Null gives a path with null text, and so
  // does running out of memory.
  VXFilePath(const char* text, int encoding);
  explicit VXFilePath(const char16_t* text);
  // Joined parts, each converted first according to encoding. Throw
  // VXUtilException (8) when memory runs out.
  VXFilePath(const char* first, const char* second, int encoding);
  VXFilePath(const char* first, const char* second, const char* third, int encoding);
  VXFilePath(const VXFilePath& first, const VXFilePath& second);
  VXFilePath(const VXFilePath& first, const VXFilePath& second, const VXFilePath& third);

  VXFilePath(const VXFilePath& other);
  VXFilePath& operator=(const VXFilePath& other);
  VXFilePath(VXFilePath&& other) noexcept;
  VXFilePath& operator=(VXFilePath&& other) noexcept;
  ~VXFilePath();

  // Replaces the path by the join of up to three UTF-8 parts (first must not
  // be null; third counts only with second). A part may point into the
  // current text. Throws VXUtilException (8) when memory runs out.
  void assignParts(const char* first, const char* second = nullptr, const char* third = nullptr);

  // The UTF-8 text (borrowed), or null.
  const char* text() const { return m_utf8; }

  bool isEmpty() const { return !m_utf8 || !*m_utf8; }
  // Two leading separators ("\\server", "//server"), a drive letter with
  // ':' and a separator, or a leading '/'.
  bool isAbsolute() const;
  // Borrowed pointer into the text at the last component; trailing
  // separators stay with it ("dir\file\" gives "file\"), a drive root is
  // kept whole ("C:\"). Empty text for a null path.
  const char* fileName() const;
  // The directory part: "C:\dir\file" gives "C:\dir", "C:\file" gives "C:\",
  // "file" gives ".". Throws VXUtilException (8) when memory runs out.
  VXFilePath parent() const;
  // Borrowed text after the last '.' anywhere in the path, or "".
  const char* extension() const;
  // The text before the file name's last '.', then '.' and the extension
  // (null counts as empty). Throws VXUtilException (8) when memory runs out.
  VXFilePath replaceExtension(const char* extension) const;

  // Borrowed forms, built on first request; null for a null path or when
  // memory runs out.
  const char* ansiPath() const;
  const char16_t* widePath() const;
  // The form handed to the operating system: UTF-8 with '\' mapped to '/'.
  const char* systemPath() const;

 private:
  void setOwned(char* utf8);
  void discardForms();

  char* m_utf8 = nullptr;
  mutable std::atomic<char*> m_ansi{nullptr};
  mutable std::atomic<char16_t*> m_wide{nullptr};
  mutable std::atomic<char*> m_system{nullptr};
};

}  // namespace Vantrel
