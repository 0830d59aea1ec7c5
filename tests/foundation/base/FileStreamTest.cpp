#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXIONullStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXIOSubStream.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

std::string scratchFile(const std::string& name, size_t size) {
  std::string path = vxtest::scratchDir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i % 251));
  return path;
}

VXFilePath utf8(const std::string& s) { return VXFilePath(s.c_str(), VX_TEXT_UTF8); }

}  // namespace

TEST(FileStream, OpenStatesAndErrors) {
  VXIOFileStream s;
  EXPECT_EQ(s.open(), VX_ERR_STREAM_NO_PATH);
  EXPECT_EQ(s.init(VXFilePath(), "rb"), VX_ERR_STREAM_BAD_ARG);
  EXPECT_EQ(s.init(utf8("x"), nullptr), VX_ERR_STREAM_BAD_ARG);
  EXPECT_EQ(s.initFromText(nullptr, "rb"), VX_ERR_STREAM_BAD_ARG);
  EXPECT_EQ(s.seek(0, VX_SEEK_BEGIN), VX_ERR_STREAM_OPEN_STATE);
  EXPECT_EQ(s.lastError(), VX_ERR_STREAM_OPEN_STATE);
  EXPECT_EQ(s.tell(), -1);
  EXPECT_TRUE(s.atEnd());

  ASSERT_EQ(s.init(utf8(vxtest::scratchDir() + "/missing/none.bin"), "rb"), VX_OK);
  EXPECT_EQ(s.open(), VX_ERR_FAILURE);

  std::string path = scratchFile("states.bin", 100);
  ASSERT_EQ(s.init(utf8(path), "rb"), VX_OK);
  ASSERT_EQ(s.open(), VX_OK);
  EXPECT_EQ(s.open(), VX_ERR_STREAM_OPEN_STATE);
  EXPECT_EQ(s.seek(0, 7), VX_ERR_STREAM_BAD_ARG);
  EXPECT_EQ(s.lastError(), 0);
  EXPECT_EQ(s.close(), VX_OK);
  EXPECT_EQ(s.close(), VX_OK);
  EXPECT_EQ(s.open(), VX_OK) << "close keeps path and mode";
}

// Reading opens regular files only, and at once: a FIFO without a writer
// would block an ordinary open for ever (the alarm ends the program then).
TEST(FileStream, ReadingRefusesFifosDevicesAndFolders) {
  const std::string fifo = vxtest::scratchDir() + "/nobody-writes.fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  ::alarm(30);
  for (const std::string& path : {fifo, std::string("/dev/null"), vxtest::scratchDir()}) {
    for (const char* mode : {"rb", "r+b"}) {
      SCOPED_TRACE(path + " " + mode);
      VXIOFileStream s;
      ASSERT_EQ(s.init(utf8(path), mode), VX_OK);
      EXPECT_EQ(s.open(), VX_ERR_FAILURE);
      EXPECT_FALSE(s.isOpen());
    }
  }
  ::alarm(0);
  // Regular files still open in every mode, and writing to a device is
  // still possible.
  const std::string path = scratchFile("regular.bin", 10);
  for (const char* mode : {"rb", "r+b", "ab"}) {
    VXIOFileStream s;
    ASSERT_EQ(s.init(utf8(path), mode), VX_OK);
    EXPECT_EQ(s.open(), VX_OK) << mode;
  }
  VXIOFileStream devnull;
  ASSERT_EQ(devnull.init(utf8("/dev/null"), "wb"), VX_OK);
  EXPECT_EQ(devnull.open(), VX_OK);
  ::unlink(fifo.c_str());
}

TEST(FileStream, IdentificationText) {
  struct Case {
    const char* path;
    const char* id;
  } cases[] = {
      {"C:\\data\\img.rz3", "file://C:/data/img.rz3"},
      {"img\\a.rz3", "img/a.rz3"},
      {"/tmp/a.rz3", "file:///tmp/a.rz3"},
      {"\\\\server\\share\\f.rz3", "file:////server/share/f.rz3"},
  };
  for (const auto& c : cases) {
    VXIOFileStream s;
    ASSERT_EQ(s.init(utf8(c.path), "rb"), VX_OK);
    EXPECT_STREQ(s.idText(), c.id) << c.path;
  }
}

TEST(FileStream, ReadAfterWriteNeedsNoCallerSeek) {
  std::string path = vxtest::scratchDir() + "/rw.bin";
  VXIOFileStream s;
  ASSERT_EQ(s.init(utf8(path), "w+b"), VX_OK);
  ASSERT_EQ(s.open(), VX_OK);
  ASSERT_EQ(s.write("abcdef", 6), 6u);
  ASSERT_EQ(s.seek(2, VX_SEEK_BEGIN), VX_OK);
  char buf[2];
  ASSERT_EQ(s.read(buf, 2), 2u);
  EXPECT_EQ(std::memcmp(buf, "cd", 2), 0);
  // Direction switch read -> write without a seek by the caller.
  ASSERT_EQ(s.write("XY", 2), 2u);
  ASSERT_EQ(s.read(buf, 2), 0u);
  EXPECT_TRUE(s.atEnd());
  EXPECT_EQ(streamSize(&s), 6);
  ASSERT_EQ(s.seek(0, VX_SEEK_BEGIN), VX_OK);
  char all[6];
  ASSERT_EQ(s.read(all, 6), 6u);
  EXPECT_EQ(std::memcmp(all, "abcdXY", 6), 0);
}

TEST(FileStream, CloneOfAWritingStreamKeepsTheData) {
  std::string path = vxtest::scratchDir() + "/clonew.bin";
  VXIOFileStream s;
  ASSERT_EQ(s.init(utf8(path), "wb"), VX_OK);
  ASSERT_EQ(s.open(), VX_OK);
  ASSERT_EQ(s.write("written", 7), 7u);
  std::unique_ptr<VXIOStreamInf> c(cloneAtPosition(&s));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tell(), 7);
  ASSERT_EQ(s.close(), VX_OK);
  EXPECT_EQ(fileSize(utf8(path)), 7) << "opening the clone truncated the file";
  ASSERT_EQ(c->seek(0, VX_SEEK_BEGIN), VX_OK);
  char buf[7];
  ASSERT_EQ(c->read(buf, 7), 7u);
  EXPECT_EQ(std::memcmp(buf, "written", 7), 0);
}

TEST(FileStream, LargeOffsetsAreSixtyFourBit) {
  std::string path = vxtest::scratchDir() + "/sparse.bin";
  VXIOFileStream s;
  ASSERT_EQ(s.init(utf8(path), "wb"), VX_OK);
  ASSERT_EQ(s.open(), VX_OK);
  const int64_t far = (int64_t{5} << 30);  // 5 GiB, sparse on disk
  ASSERT_EQ(s.seek(far, VX_SEEK_BEGIN), VX_OK);
  ASSERT_EQ(s.write("z", 1), 1u);
  EXPECT_EQ(s.tell(), far + 1);
  ASSERT_EQ(s.close(), VX_OK);
  EXPECT_EQ(fileSize(utf8(path)), far + 1);
  std::remove(path.c_str());
}

TEST(SubStream, WindowOfAThousandByteFile) {
  std::string path = scratchFile("sub.bin", 1000);
  VXIOSubStream sub;
  ASSERT_EQ(sub.init(openFileStream(utf8(path), "rb"), 100, 200, true), VX_OK);
  ASSERT_EQ(sub.open(), VX_OK);
  EXPECT_EQ(sub.tell(), 0);
  std::vector<uint8_t> buf(150);
  EXPECT_EQ(sub.read(buf.data(), 150), 100u);
  EXPECT_TRUE(sub.atEnd());
  EXPECT_EQ(buf[0], 100 % 251);
  EXPECT_EQ(buf[99], 199 % 251);
  EXPECT_EQ(sub.read(buf.data(), 1), 0u);

  struct Case {
    int64_t offset;
    int origin;
    VXStatus expected;
  } cases[] = {{101, VX_SEEK_BEGIN, VX_ERR_STREAM_BAD_ARG},      {100, VX_SEEK_BEGIN, VX_OK},
               {-1, VX_SEEK_BEGIN, VX_ERR_STREAM_BAD_ARG},       {-100, VX_SEEK_END, VX_OK},
               {1, VX_SEEK_END, VX_ERR_STREAM_BAD_ARG},          {0, 9, VX_ERR_FAILURE},
               {INT64_MAX, VX_SEEK_BEGIN, VX_ERR_STREAM_BAD_ARG}};
  for (const auto& c : cases) EXPECT_EQ(sub.seek(c.offset, c.origin), c.expected) << c.offset;

  ASSERT_EQ(sub.seek(10, VX_SEEK_BEGIN), VX_OK);
  ASSERT_EQ(sub.seek(5, VX_SEEK_CURRENT), VX_OK);
  EXPECT_EQ(sub.tell(), 15);
  EXPECT_EQ(streamSize(&sub), 100);
  EXPECT_EQ(sub.tell(), 15);
}

TEST(SubStream, EndBeforeStartIsRefusedAndNotOwned) {
  VXIODynamicMemStream parent;
  VXIOSubStream sub;
  EXPECT_EQ(sub.init(&parent, 10, 5, true), VX_ERR_FAILURE);
  // Destroying sub must not delete the stack parent (ASan would report).
}

TEST(SubStream, WriteIsClippedToTheWindow) {
  std::unique_ptr<VXIODynamicMemStream> mem(newMemoryStream());
  std::vector<char> zeros(20, '.');
  ASSERT_EQ(mem->write(zeros.data(), 20), 20u);
  VXIOSubStream sub;
  ASSERT_EQ(sub.init(mem.get(), 5, 10, false), VX_OK);
  ASSERT_EQ(sub.open(), VX_OK);
  EXPECT_EQ(sub.write("ABCDEFGH", 8), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem->data()), 20), ".....ABCDE..........");
}

TEST(SubStream, CloneNeverClosesOrMovesTheOriginal) {
  std::string path = scratchFile("subclone.bin", 1000);
  VXIOSubStream sub;
  ASSERT_EQ(sub.init(openFileStream(utf8(path), "rb"), 100, 300, true), VX_OK);
  ASSERT_EQ(sub.open(), VX_OK);
  ASSERT_EQ(sub.seek(50, VX_SEEK_BEGIN), VX_OK);
  {
    std::unique_ptr<VXIOStreamInf> copy(cloneAtPosition(&sub));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tell(), 50);
    uint8_t b[10];
    ASSERT_EQ(copy->read(b, 10), 10u);
    EXPECT_EQ(b[0], 150 % 251);
    ASSERT_EQ(copy->seek(0, VX_SEEK_BEGIN), VX_OK);
    EXPECT_EQ(sub.tell(), 50) << "the clone moved the original";
  }
  ASSERT_TRUE(sub.isOpen()) << "destroying the clone closed the original";
  uint8_t b;
  ASSERT_EQ(sub.read(&b, 1), 1u);
  EXPECT_EQ(b, 150 % 251);
}

TEST(SubStream, CloneOverBorrowedMemoryParent) {
  std::unique_ptr<VXIODynamicMemStream> mem(newMemoryStream());
  ASSERT_EQ(mem->write("0123456789", 10), 10u);
  VXIOSubStream sub;
  ASSERT_EQ(sub.init(mem.get(), 2, 8, false), VX_OK);
  ASSERT_EQ(sub.open(), VX_OK);
  VXIOStreamInf* copy = sub.clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->isOpen());
  ASSERT_EQ(copy->open(), VX_OK);
  char buf[6];
  EXPECT_EQ(copy->read(buf, 6), 6u);
  EXPECT_EQ(std::memcmp(buf, "234567", 6), 0);
  EXPECT_EQ(closeAndDelete(copy), VX_OK);
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(mem->isOpen());
  EXPECT_EQ(sub.read(buf, 2), 2u);
  EXPECT_EQ(std::memcmp(buf, "23", 2), 0);
}

TEST(NullStream, CountsOnlyWhileOpen) {
  VXIONullStream s;
  EXPECT_EQ(s.write("x", 7), 0u);
  ASSERT_EQ(s.open(), VX_OK);
  EXPECT_EQ(s.write(nullptr, 7), 7u);
  EXPECT_EQ(s.write(nullptr, 7), 7u);
  EXPECT_EQ(s.tell(), 14);
  EXPECT_EQ(s.seek(0, VX_SEEK_END), VX_ERR_FAILURE);
  EXPECT_EQ(s.seek(3, VX_SEEK_CURRENT), VX_OK);
  EXPECT_EQ(s.tell(), 17);
  EXPECT_FALSE(s.atEnd());
  std::unique_ptr<VXIOStreamInf> c(s.clone());
  EXPECT_EQ(c->tell(), 0);
  EXPECT_FALSE(c->isOpen());
  EXPECT_STREQ(s.idText(), "null://null");
  EXPECT_EQ(s.close(), VX_OK);
  EXPECT_EQ(s.seek(0, VX_SEEK_BEGIN), VX_ERR_FAILURE);
}

TEST(NullStream, SharedInstanceCountsEveryThreadsBytes) {
  VXIONullStream* shared = sharedNullStream();
  ASSERT_EQ(shared->seek(0, VX_SEEK_BEGIN), VX_OK);
  constexpr int kThreads = 8, kWrites = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kWrites; ++i) sharedNullStream()->write(nullptr, 3);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->tell(), int64_t{kThreads} * kWrites * 3);
  EXPECT_EQ(sharedNullStream(), shared);
}

// A source that hands out a fixed number of bytes and then fails (not at
// its end), like a file whose disk goes away.
class FailingSource : public VXIODynamicMemStream {
 public:
  explicit FailingSource(uint32_t good) : m_good(good) {
    EXPECT_EQ(initWithGrowth(16, 2.0f), VX_OK);
    EXPECT_EQ(open(), VX_OK);
  }
  uint32_t read(void* buffer, uint32_t count) override {
    uint32_t n = count < m_good ? count : m_good;
    std::memset(buffer, 'f', n);
    m_good -= n;
    return n;
  }
  bool atEnd() override { return false; }
  int lastError() override { return EIO; }

 private:
  uint32_t m_good;
};

TEST(StreamCopy, CopiesWholeStreamsAcrossBlocks) {
  std::unique_ptr<VXIODynamicMemStream> src(newMemoryStream());
  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(src->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
  for (uint32_t n : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
    ASSERT_EQ(src->seek(0, VX_SEEK_BEGIN), VX_OK);
    std::unique_ptr<VXIODynamicMemStream> dst(newMemoryStream());
    EXPECT_EQ(copyStreamBytes(dst.get(), src.get(), n), VX_OK) << n;
    ASSERT_EQ(dst->length(), n);
    EXPECT_EQ(std::memcmp(dst->data(), data.data(), n), 0) << n;
  }
  ASSERT_EQ(src->seek(100, VX_SEEK_BEGIN), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> dst(newMemoryStream());
  EXPECT_EQ(copyStream(dst.get(), src.get()), VX_OK);
  ASSERT_EQ(dst->length(), data.size() - 100);
  EXPECT_EQ(std::memcmp(dst->data(), data.data() + 100, data.size() - 100), 0);
}

TEST(StreamCopy, ShortOrFailingSourceIsNotSuccess) {
  std::unique_ptr<VXIODynamicMemStream> src(newMemoryStream());
  ASSERT_EQ(src->write("short", 5), 5u);
  ASSERT_EQ(src->seek(0, VX_SEEK_BEGIN), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> dst(newMemoryStream());
  EXPECT_EQ(copyStreamBytes(dst.get(), src.get(), 10), VX_ERR_FAILURE) << "source ended early";
  EXPECT_EQ(dst->length(), 5u);

  FailingSource failing(70000);
  std::unique_ptr<VXIODynamicMemStream> dst2(newMemoryStream());
  EXPECT_EQ(copyStreamBytes(dst2.get(), &failing, 100000), EIO);
  FailingSource failing2(70000);
  EXPECT_EQ(copyStream(dst2.get(), &failing2), EIO);
  FailingSource failing3(0);
  EXPECT_EQ(copyStream(dst2.get(), &failing3), EIO);
}

TEST(StreamCopy, TargetThatRefusesIsReported) {
  std::unique_ptr<VXIODynamicMemStream> src(newMemoryStream());
  ASSERT_EQ(src->write("abc", 3), 3u);
  ASSERT_EQ(src->seek(0, VX_SEEK_BEGIN), VX_OK);
  VXIONullStream closedTarget;  // closed: every write moves 0 bytes
  EXPECT_EQ(copyStream(&closedTarget, src.get()), VX_ERR_FAILURE);
}

TEST(StreamHelpers, StreamSizeKeepsPositionAndCloneAtPosition) {
  std::string path = scratchFile("helpers.bin", 300);
  VXIOStreamInf* s = openFileStream(utf8(path), "rb");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->seek(123, VX_SEEK_BEGIN), VX_OK);
  EXPECT_EQ(streamSize(s), 300);
  EXPECT_EQ(s->tell(), 123);
  std::unique_ptr<VXIOStreamInf> c(cloneAtPosition(s));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->isOpen());
  EXPECT_EQ(c->tell(), 123);
  EXPECT_EQ(s->close(), VX_OK);
  std::unique_ptr<VXIOStreamInf> closedClone(cloneAtPosition(s));
  ASSERT_TRUE(closedClone);
  EXPECT_FALSE(closedClone->isOpen());
  EXPECT_EQ(closeAndDelete(s), VX_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(closeAndDelete(s), VX_OK);
  EXPECT_EQ(openFileStream(utf8(vxtest::scratchDir() + "/nope/x"), "rb"), nullptr);
}

// Readers close their streams between reads and clone them for later ones,
// keeping what the first open taught them. Whatever stands at the path
// after the first open must not be read in its place. A stream held open
// across the change (as a read holds one) reads on from its file, whose
// bytes a read asks after before it delivers them.
TEST(FileStream, ReadsTheFileItFirstOpenedOrNothing) {
  enum class Change { kNone, kRenamed, kLongerInPlace, kSameSizeInPlace, kSameSizeKeepingTimes, kRemoved };
  struct Case {
    const char* name;
    Change change;
    VXStatus reopened;  // an open of the stream or of a clone
    VXStatus held;      // checkUnchanged while a clone holds the file open
    VXStatus atPath;    // checkStillAtPath; checkUnchanged once none does
  };
  const Case cases[] = {
      {"unchanged", Change::kNone, VX_OK, VX_OK, VX_OK},
      {"replaced by rename", Change::kRenamed, VX_ERR_STREAM_FILE_CHANGED, VX_OK, VX_ERR_STREAM_FILE_CHANGED},
      {"written in place, longer", Change::kLongerInPlace, VX_ERR_STREAM_FILE_CHANGED,
       VX_ERR_STREAM_FILE_CHANGED, VX_ERR_STREAM_FILE_CHANGED},
      {"written in place, same size", Change::kSameSizeInPlace, VX_ERR_STREAM_FILE_CHANGED,
       VX_ERR_STREAM_FILE_CHANGED, VX_ERR_STREAM_FILE_CHANGED},
      {"written in place, same size, times put back", Change::kSameSizeKeepingTimes,
       VX_ERR_STREAM_FILE_CHANGED, VX_ERR_STREAM_FILE_CHANGED, VX_ERR_STREAM_FILE_CHANGED},
      {"removed", Change::kRemoved, VX_ERR_FAILURE, VX_OK, VX_ERR_STREAM_FILE_REMOVED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratchFile("first-opened.bin", 100);
    VXIOFileStream s;
    ASSERT_EQ(s.init(utf8(path), "rb"), VX_OK);
    std::unique_ptr<VXIOStreamInf> early(s.clone());  // before any open
    ASSERT_EQ(s.open(), VX_OK);
    uint8_t b = 0;
    ASSERT_EQ(s.seek(7, VX_SEEK_BEGIN), VX_OK);
    ASSERT_EQ(s.read(&b, 1), 1u);
    EXPECT_EQ(b, 7);
    // A clone at the position of the open stream reads the same file, and
    // so does every open it makes later.
    std::unique_ptr<VXIOStreamInf> atPosition(cloneAtPosition(&s));
    ASSERT_TRUE(atPosition);
    ASSERT_EQ(atPosition->read(&b, 1), 1u);
    EXPECT_EQ(b, 8);
    ASSERT_EQ(atPosition->close(), VX_OK);
    std::unique_ptr<VXIOStreamInf> held(cloneAtPosition(&s));  // open across the change
    ASSERT_TRUE(held);
    ASSERT_EQ(s.close(), VX_OK);
    std::unique_ptr<VXIOStreamInf> before(s.clone());
    VXIOSubStream window;
    ASSERT_EQ(window.init(before.get(), 10, 20, false), VX_OK);

    const std::vector<uint8_t> other(c.change == Change::kLongerInPlace ? 150 : 100, 0x5A);
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kRenamed:
        ASSERT_TRUE(vxtest::replaceFileByRename(path, other));
        break;
      case Change::kLongerInPlace:
      case Change::kSameSizeInPlace:
        ASSERT_TRUE(vxtest::writeFileInPlace(path, other));
        break;
      case Change::kSameSizeKeepingTimes:
        ASSERT_TRUE(vxtest::writeFileInPlaceKeepingTimes(path, other));
        break;
      case Change::kRemoved:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
    }

    EXPECT_EQ(s.checkUnchanged(), c.held) << "the file held open";
    EXPECT_EQ(checkFileUnchanged(&window), c.held) << "through a window of a clone";
    EXPECT_EQ(s.checkStillAtPath(), c.atPath);
    EXPECT_EQ(checkFileStillAtPath(&window), c.atPath);
    ASSERT_EQ(held->seek(90, VX_SEEK_BEGIN), VX_OK);
    ASSERT_EQ(held->read(&b, 1), 1u);
    EXPECT_EQ(b, c.held == VX_OK ? 90 : 0x5A);
    // A clone at its position opens what the path names now.
    std::unique_ptr<VXIOStreamInf> late(cloneAtPosition(held.get()));
    EXPECT_EQ(late != nullptr, c.reopened == VX_OK);
    ASSERT_EQ(held->close(), VX_OK);
    EXPECT_EQ(s.checkUnchanged(), c.atPath) << "nothing held: the path";
    EXPECT_EQ(checkFileUnchanged(&window), c.atPath) << "nothing held: the path";
    EXPECT_EQ(s.open(), c.reopened);
    EXPECT_EQ(s.isOpen(), c.reopened == VX_OK);
    std::unique_ptr<VXIOStreamInf> after(s.clone());
    ASSERT_TRUE(after);
    for (VXIOStreamInf* clone : {early.get(), before.get(), after.get(), atPosition.get(), held.get()}) {
      EXPECT_EQ(clone->open(), c.reopened);
      EXPECT_EQ(clone->isOpen(), c.reopened == VX_OK);
      (void)clone->close();  // read only
    }
    if (s.isOpen()) {
      ASSERT_EQ(s.seek(7, VX_SEEK_BEGIN), VX_OK);
      ASSERT_EQ(s.read(&b, 1), 1u);
      EXPECT_EQ(b, 7);
      ASSERT_EQ(s.close(), VX_OK);
    }
    if (c.change == Change::kRemoved) continue;

    // A stream set to the path again reads what stands there now.
    ASSERT_EQ(s.init(utf8(path), "rb"), VX_OK);
    ASSERT_EQ(s.open(), VX_OK);
    ASSERT_EQ(s.seek(7, VX_SEEK_BEGIN), VX_OK);
    ASSERT_EQ(s.read(&b, 1), 1u);
    EXPECT_EQ(b, c.change == Change::kNone ? 7 : 0x5A);
    ASSERT_EQ(s.close(), VX_OK);
  }
}

// The size alone tells a file written after it lost its last name (its
// change time then moved with the removal, and the time of the last write
// was put back), while a stream still holds it open.
TEST(FileStream, SizeTellsAFileWrittenAfterItsNameWent) {
  const std::string path = scratchFile("nameless.bin", 100);
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(writer, &before), 0);
  VXIOFileStream s;
  ASSERT_EQ(s.init(utf8(path), "rb"), VX_OK);
  ASSERT_EQ(s.open(), VX_OK);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(s.checkUnchanged(), VX_OK) << "read on from the open file";
  ASSERT_EQ(::pwrite(writer, "more", 4, 100), 4);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(writer, times), 0);
  EXPECT_EQ(s.checkUnchanged(), VX_ERR_STREAM_FILE_CHANGED);
  EXPECT_EQ(s.checkStillAtPath(), VX_ERR_STREAM_FILE_CHANGED);
  ASSERT_EQ(::close(writer), 0);
  ASSERT_EQ(s.close(), VX_OK);
}

// The viewer's tile reads ask a container's stream from several threads
// while each opens, reads and closes clones of it: the record of the first
// file and of the clones that hold it is shared, and a check never uses a
// descriptor a clone is closing. Run under ThreadSanitizer too.
TEST(FileStream, ChecksWhileClonesOpenAndClose) {
  const std::string path = scratchFile("shared-first.bin", 4096);
  VXIOFileStream s;
  ASSERT_EQ(s.init(utf8(path), "rb"), VX_OK);
  ASSERT_EQ(s.open(), VX_OK);
  ASSERT_EQ(s.close(), VX_OK);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    std::unique_ptr<VXIOStreamInf> clone(s.clone());
    ASSERT_TRUE(clone);
    threads.emplace_back([&failures, t, clone = std::move(clone), &s]() {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          uint8_t b = 0;
          if (clone->open() != VX_OK || clone->seek(i, VX_SEEK_BEGIN) != VX_OK || clone->read(&b, 1) != 1 ||
              b != i % 251 || clone->close() != VX_OK)
            ++failures[size_t(t)];
        } else if (s.checkUnchanged() != VX_OK || s.checkStillAtPath() != VX_OK) {
          ++failures[size_t(t)];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// An open file stays the file it is: a rename does not reach it, and what a
// stream that writes changes is its own doing.
TEST(FileStream, OpenFilesAndWritersAreNotRefused) {
  const std::string path = scratchFile("held-open.bin", 100);
  VXIOFileStream held;
  ASSERT_EQ(held.init(utf8(path), "rb"), VX_OK);
  ASSERT_EQ(held.open(), VX_OK);
  ASSERT_TRUE(vxtest::replaceFileByRename(path, std::vector<uint8_t>(100, 0x5A)));
  EXPECT_EQ(held.checkUnchanged(), VX_OK);
  uint8_t b = 0;
  ASSERT_EQ(held.seek(9, VX_SEEK_BEGIN), VX_OK);
  ASSERT_EQ(held.read(&b, 1), 1u);
  EXPECT_EQ(b, 9) << "the open file, not the new one";
  ASSERT_EQ(held.close(), VX_OK);
  EXPECT_EQ(held.checkUnchanged(), VX_ERR_STREAM_FILE_CHANGED);

  VXIOFileStream writer;
  ASSERT_EQ(writer.init(utf8(path), "wb"), VX_OK);
  ASSERT_EQ(writer.open(), VX_OK);
  ASSERT_EQ(writer.write("abc", 3), 3u);
  ASSERT_EQ(writer.close(), VX_OK);
  ASSERT_TRUE(vxtest::replaceFileByRename(path, std::vector<uint8_t>(10, 0x5A)));
  std::unique_ptr<VXIOStreamInf> update(writer.clone());
  EXPECT_EQ(update->open(), VX_OK);
  EXPECT_EQ(writer.open(), VX_OK);
  EXPECT_EQ(writer.close(), VX_OK);
  EXPECT_EQ(update->close(), VX_OK);

  VXIODynamicMemStream memory;
  EXPECT_EQ(checkFileUnchanged(&memory), VX_OK);
}

namespace {

// The read system calls this thread has made (read and pread count one
// each), as the kernel accounts them; -1 where it does not.
int64_t threadReadCalls() {
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

}  // namespace

// A stream that only reads keeps its position itself. The walks of a
// file's markers seek far away and read there: a window of a few KiB (the
// JPEG 2000 reader's first window past a jump), or a marker's few bytes
// and those around it. Each visit costs one read of the file; through the
// C run time, a window at an offset off its blocks cost two reads (and an
// lseek), and so every seek of a walk over padding segments.
TEST(FileStream, ASeekCostsNoSystemCall) {
  if (threadReadCalls() < 0) GTEST_SKIP() << "no I/O accounting for threads";
  constexpr size_t kSize = size_t{1} << 20, kStep = 4099, kVisits = kSize / kStep - 1;
  const std::string path = scratchFile("walked.bin", kSize);
  VXIOFileStream s;
  ASSERT_EQ(s.init(utf8(path), "rb"), VX_OK);
  ASSERT_EQ(s.open(), VX_OK);
  std::vector<uint8_t> window(VXIOFileStream::kBufferBytes);
  bool equal = true;
  auto windows = [&]() {
    const int64_t before = threadReadCalls();
    for (size_t i = 0; i < kVisits; ++i) {
      const size_t at = i * kStep + 7;
      equal = equal && s.seek(int64_t(at), VX_SEEK_BEGIN) == VX_OK &&
              s.read(window.data(), uint32_t(window.size())) == window.size() && window[0] == at % 251 &&
              window.back() == (at + window.size() - 1) % 251;
    }
    return threadReadCalls() - before;
  };
  auto markers = [&]() {
    const int64_t before = threadReadCalls();
    for (size_t i = 0; i < kVisits; ++i) {
      const size_t at = i * kStep + 7;
      uint8_t marker[5] = {};
      equal = equal && s.seek(int64_t(at), VX_SEEK_BEGIN) == VX_OK && s.read(marker, 5) == 5u;
      // Back to the marker and on past it: the buffer holds both.
      equal = equal && s.seek(-5, VX_SEEK_CURRENT) == VX_OK && s.read(marker, 5) == 5u &&
              s.seek(int64_t(at) + 100, VX_SEEK_BEGIN) == VX_OK && s.read(marker + 1, 1) == 1u;
      equal = equal && marker[0] == at % 251 && marker[1] == (at + 100) % 251 && marker[4] == (at + 4) % 251;
    }
    return threadReadCalls() - before;
  };
  // The count's own file is read to its end after it was taken: two more.
  EXPECT_LE(windows(), int64_t(kVisits) + 2) << "read calls for " << kVisits << " windows";
  EXPECT_LE(markers(), int64_t(kVisits) + 2) << "read calls for " << kVisits << " markers";
  EXPECT_TRUE(equal);
}

// What a stream that only reads does with its own position is what the
// C run time does with a stream that also writes (the update stream of
// the same file, which goes through it): the same counts, bytes,
// positions, ends and failures for seeks and reads of every size, within
// and past its buffer, before the start and past the end.
TEST(FileStream, PositionedReadsAgreeWithTheCRunTime) {
  const size_t kSize = 3 * VXIOFileStream::kBufferBytes + 1234;
  const std::string path = scratchFile("agree.bin", kSize);
  VXIOFileStream reads, update;
  ASSERT_EQ(reads.init(utf8(path), "rb"), VX_OK);
  ASSERT_EQ(update.init(utf8(path), "r+b"), VX_OK);
  ASSERT_EQ(reads.open(), VX_OK);
  ASSERT_EQ(update.open(), VX_OK);
  uint32_t state = 12345;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  const uint32_t sizes[] = {0, 1, 5, 100, 4095, 4096, 4097, 9000, 70000};
  const int origins[] = {VX_SEEK_BEGIN, VX_SEEK_CURRENT, VX_SEEK_END};
  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE(step);
    if (next(3) == 0) {
      const int origin = origins[next(3)];
      const int64_t offset = int64_t(next(uint32_t(kSize) + 9000)) - 4500;
      ASSERT_EQ(reads.seek(offset, origin), update.seek(offset, origin)) << offset << " from " << origin;
    } else {
      const uint32_t n = sizes[next(9)];
      std::vector<uint8_t> a(n + 1, 0xEE), b(n + 1, 0xEE);
      ASSERT_EQ(reads.read(a.data(), n), update.read(b.data(), n)) << n;
      ASSERT_EQ(a, b);
      ASSERT_EQ(reads.atEnd(), update.atEnd());
    }
    ASSERT_EQ(reads.tell(), update.tell());
    ASSERT_EQ(reads.lastError(), update.lastError());
  }
  // Closed and opened again: at the start, the end not reached.
  uint8_t b = 0xEE;
  ASSERT_EQ(reads.seek(0, VX_SEEK_END), VX_OK);
  EXPECT_EQ(reads.read(&b, 1), 0u);
  EXPECT_TRUE(reads.atEnd());
  ASSERT_EQ(reads.close(), VX_OK);
  EXPECT_EQ(reads.tell(), -1);
  ASSERT_EQ(reads.open(), VX_OK);
  EXPECT_EQ(reads.tell(), 0);
  EXPECT_FALSE(reads.atEnd());
  ASSERT_EQ(reads.read(&b, 1), 1u);
  EXPECT_EQ(b, 0);
}
