// The box layer, the metadata boxes and the stream source over boxes put
// together by hand and over files GDAL and OpenJPEG wrote.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "sources/jpeg2000/J2KStreamAdapters.h"
#include "sources/jpeg2000/JP2Box.h"
#include "sources/jpeg2000/JPXBox.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"

using namespace Vantrel;
using namespace vxtest;
namespace jb = vxtest::jp2box;

namespace {

// A codestream made once per program by opj_compress (a hand-made header
// would test the reader against itself).
const Bytes& smallCodestream() {
  // The static lambda runs once per program. It yields empty Bytes when the tools are absent or
  // any step fails, and every caller skips its test on empty.
  static const Bytes bytes = [] {
    if (!j2ktools::available()) return Bytes();
    const std::string raw = scratchDir() + "/box_cs.raw", out = scratchDir() + "/box_cs.j2k";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    // In "-F 40,40,1,8,u" the numbers are width, height, component count and bit depth, and u
    // means unsigned. "-n 5" asks opj_compress for five resolution levels.
    if (!j2ktools::writeRaw(raw, 40, 40, 1, 8, false, fn) ||
        !j2ktools::compress(raw, out, "-F 40,40,1,8,u -n 5"))
      return Bytes();
    return j2ktools::readFile(out);
  }();
  return bytes;
}

// Opens a JP2InputBox over the whole buffer from offset 0 and parses one JPXBox from it. A failing
// openAt status is returned before any parse, and a type that is not held leaves out null with
// VX_OK.
VXStatus readTree(const Bytes& bytes, std::unique_ptr<JPXBox>& out) {
  auto stream = memStream(bytes);
  JP2InputBox box;
  if (VXStatus st = box.openAt(stream.get(), 0, bytes.size()); st != VX_OK) return st;
  return readJPXBox(box, out);
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
// returns a value. The memory stream starts at 64 bytes and doubles as the box is written.
Bytes writeTree(const JPXBox& box) {
  VXIODynamicMemStream out;
  EXPECT_EQ(out.initWithGrowth(64, 2.0f), VX_OK);
  EXPECT_EQ(out.open(), VX_OK);
  J2KCompressedTarget target(&out);
  EXPECT_EQ(box.write(&target, nullptr), VX_OK);
  return Bytes(out.data(), out.data() + out.length());
}

// The tree is an association keyed by the label "gml.data" that holds a nested association and an
// XML box. The key label is reported by key() and not counted as a child, so childCount() is 2.
TEST(JPXBoxes, AssociationRoundTripKeepsStructureAndContents) {
  const Bytes tree = jb::association(
      {jb::label("gml.data"), jb::association({jb::label("gml.root-instance"), jb::xml("<a x='1'/>")}),
       jb::xml("<FeatureCollection/>")});
  std::unique_ptr<JPXBox> box;
  ASSERT_EQ(readTree(tree, box), VX_OK);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->getType(), JPXBox::kAssociation);
  const auto* assoc = static_cast<const JPXBoxAssoc*>(box.get());
  ASSERT_NE(assoc->key(), nullptr);
  EXPECT_STREQ(static_cast<const JPXBoxLabel*>(assoc->key())->text(), "gml.data");
  ASSERT_EQ(assoc->childCount(), 2u);
  EXPECT_EQ(assoc->child(0)->getType(), JPXBox::kAssociation);
  EXPECT_EQ(assoc->child(1)->getType(), JPXBox::kXML);
  // Writing the parsed tree back reproduces the input byte for byte, which checks that both the
  // nesting and each box's contents survived the read.
  EXPECT_EQ(writeTree(*box), tree);
  EXPECT_EQ(box->read(*std::make_unique<JP2InputBox>()), kJPXReadUnsupported);
}

// A lone "res " box reads as VX_OK with a null box, since its type is not held. Inside an
// association it is dropped without being counted, so the only children are the number list and
// the uuid box.
TEST(JPXBoxes, OtherTypesAreSkippedAndEmptyLabelsRead) {
  const Bytes res = jb::box("res ", Bytes(10, 1));
  std::unique_ptr<JPXBox> box;
  ASSERT_EQ(readTree(res, box), VX_OK);
  EXPECT_EQ(box, nullptr);
  const Bytes tree =
      jb::association({jb::label(""), res, jb::numberList({1, 0x80000002u}), jb::uuid({}, {9})});
  ASSERT_EQ(readTree(tree, box), VX_OK);
  const auto* assoc = static_cast<const JPXBoxAssoc*>(box.get());
  EXPECT_STREQ(static_cast<const JPXBoxLabel*>(assoc->key())->text(), "");
  ASSERT_EQ(assoc->childCount(), 2u);
  EXPECT_EQ(static_cast<const JPXBoxNList*>(assoc->child(0))->numbers(),
            (std::vector<uint32_t>{1, 0x80000002u}));
  EXPECT_EQ(static_cast<const JPXBoxUUID*>(assoc->child(1))->data(), Bytes{9});
}

TEST(JPXBoxes, HostileTreesGiveStatusesNotCrashes) {
  // 100000 nested association boxes.
  const size_t depth = 100000;
  const Bytes nested = jb::nestedAssociations(depth);
  std::unique_ptr<JPXBox> box;
  // A nesting this deep must be refused with the box-read status rather than exhausting the stack
  // during the recursive parse.
  EXPECT_EQ(readTree(nested, box), VX_ERR_J2K_BOX_READ);

  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes childTooLong = jb::association({jb::label("k")});
  // In the JP2 box layout, byte 11 is the last byte of the label's 4-byte LBox, right after the
  // association's 8-byte header. Setting it to 0x40 makes the label claim 64 bytes.
  childTooLong[11] = 0x40;  // the label claims more than its parent holds
  Bytes xlTooLong = jb::longBox("xml ", Bytes(4, 'x'));
  // In a long box, XLBox occupies bytes 8 to 15 after LBox = 1 and the type. Byte 8 is its most
  // significant byte, so 0x7F gives a length near 0x7F << 56.
  xlTooLong[8] = 0x7F;  // a 64-bit length far past the stream
  // An LBox of 3 is smaller than the 8-byte header itself. The last case has 6 bytes, which is too
  // few for even one header.
  const Case cases[] = {
      {"child past parent", childTooLong},
      {"XLBox past stream", xlTooLong},
      {"LBox 3 (below the header)", jb::box("xml ", Bytes(4, 'x'), 3)},
      {"header cut short", Bytes{0, 0, 0, 20, 'x', 'm'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readTree(c.bytes, box), VX_ERR_J2K_BOX_READ);
  }
  // LBox 0 runs to the end of what holds it.
  ASSERT_EQ(readTree(jb::box("xml ", Bytes(5, 'y'), 0), box), VX_OK);
  // The box with LBox 0 takes its length from the 8 bytes of the buffer, so its text is exactly
  // the 5 payload bytes.
  EXPECT_EQ(static_cast<const JPXBoxXML*>(box.get())->text(), Bytes(5, 'y'));
}

TEST(JPEG2000Source, SniffTable) {
  const Bytes& cs = smallCodestream();
  if (cs.empty()) GTEST_SKIP() << "opj_compress not installed";
  struct Case {
    const char* name;
    Bytes bytes;
    VXStatus status;
    bool family;
    int codestreams;
  };
  // In ihdr, the depth byte 7 stands for 8-bit unsigned (bits minus one), and enumerated
  // colourspace 17 is greyscale. Together they match the 40x40 single-component codestream.
  const Bytes header = jb::concat({jb::imageHeader(40, 40, 1, 7), jb::colourEnumerated(17)});
  const Case cases[] = {
      {"raw codestream", cs, VX_OK, false, 1},
      {"JP2", jb::jp2File({header}, {cs}), VX_OK, true, 1},
      {"JPX with three codestreams", jb::jp2File({header}, {cs, cs, cs}, {}, "jpx "), VX_OK, true, 3},
      {"JPX with a fragment table", jb::jp2File({header}, {cs}, {jb::box("ftbl", Bytes(8, 0))}, "jpx "),
       VX_ERR_J2K_NO_STREAM, true, 0},
      {"signature only, no codestream", jb::jp2File({header}, {}), VX_ERR_FAILURE, true, 0},
      {"eleven bytes of a codestream", Bytes(cs.begin(), cs.begin() + 11), VX_ERR_J2K_NO_STREAM, false, 0},
      {"three bytes", Bytes{0xFF, 0x4F, 0xFF}, VX_ERR_J2K_NO_STREAM, false, 0},
      {"not JPEG 2000", Bytes(64, 0x20), VX_ERR_J2K_NO_STREAM, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = memStream(c.bytes);
    Jpeg2000ReaderStreamSource source;
    EXPECT_EQ(source.openStream(stream.get(), nullptr), c.status);
    // Only sources that opened are checked further. For them, asking for the codestream at index
    // count is one past the last, which gives the component-index status.
    if (c.status != VX_OK) continue;
    EXPECT_EQ(source.hasJPXReader(), c.family);
    EXPECT_EQ(source.getCodestreamCount(), c.codestreams);
    EXPECT_EQ(source.openCodestream(c.codestreams), VX_ERR_J2K_COMPONENT_INDEX);
  }
  // Twenty bytes of a codestream sniff as one, but its header does not read.
  auto stream = memStream(Bytes(cs.begin(), cs.begin() + 20));
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  EXPECT_EQ(source.openCodestream(0), VX_ERR_J2K_FATAL);
}

TEST(JPEG2000Source, UUIDLookups) {
  const Bytes& cs = smallCodestream();
  if (cs.empty()) GTEST_SKIP() << "opj_compress not installed";
  const std::array<uint8_t, 16> id = jb::kChunkBlockId;
  const Bytes header = jb::concat({jb::imageHeader(40, 40, 1, 7), jb::colourEnumerated(17)});
  struct Case {
    const char* name;
    Bytes file;
    VXStatus status;
    Bytes payload;
  };
  const Bytes other = jb::uuid(jb::kGeoJP2Id, {1, 2, 3});
  const Case cases[] = {
      {"present after another", jb::jp2File({header}, {cs}, {other, jb::uuid(id, {7, 8})}), VX_OK, {7, 8}},
      {"empty payload", jb::jp2File({header}, {cs}, {jb::uuid(id, {})}), VX_OK, {}},
      {"absent", jb::jp2File({header}, {cs}, {other}), VX_SIG_BOX_ABSENT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = memStream(c.file);
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
    // The 0xEE preset shows that readUUIDBox replaces the vector's contents, leaving it empty when
    // the box is absent or its payload is empty.
    std::vector<uint8_t> payload = {0xEE};
    EXPECT_EQ(source.readUUIDBox(id.data(), payload), c.status);
    EXPECT_EQ(payload, c.payload);
  }
  // A uuid box too short for its identifier fails the lookup; the metadata
  // walk of an open skips it, and only its metadata is lost.
  const Bytes shortBox =
      jb::concat({jb::signature(), other, jb::box("uuid", Bytes(id.begin(), id.begin() + 9))});
  auto stream = memStream(shortBox);
  std::vector<uint8_t> payload;
  EXPECT_EQ(Jpeg2000ReaderSource::findUUIDBox(stream.get(), shortBox.size(), id.data(), payload),
            VX_ERR_J2K_BOX_READ);
  auto file = memStream(
      jb::concat({jb::jp2File({header}, {cs}), jb::box("uuid", Bytes(id.begin(), id.begin() + 9))}));
  Jpeg2000ReaderStreamSource source;  // borrows file, so made after it
  EXPECT_EQ(source.openStream(file.get(), nullptr), VX_OK);
  // The truncated uuid box is skipped during the open's metadata walk, so no box is held.
  EXPECT_EQ(source.getBoxCount(), 0u);
  EXPECT_EQ(source.readUUIDBox(id.data(), payload), VX_ERR_J2K_BOX_READ);
}

// Descriptors of this process open on path.
int openDescriptors(const std::string& path) {
  // Each entry of /proc/self/fd is a link to what that descriptor has open. readlink does not
  // null-terminate, so the name is built from its length n. The "." and ".." entries fail readlink
  // and are passed over. Returning -1 when /proc cannot be opened makes the callers' expectation
  // of 0 fail.
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  char target[PATH_MAX];
  while (dirent* e = readdir(dir)) {
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == path) ++count;
  }
  closedir(dir);
  return count;
}

// The source must hold no descriptor on the file after its open, a uuid lookup, the reader's
// initialisation, or either read.
TEST(JPEG2000Source, NoFileIsOpenBetweenReads) {
  const Bytes& cs = smallCodestream();
  if (cs.empty()) GTEST_SKIP() << "opj_compress not installed";
  const std::string path = scratchDir() + "/between_reads.jp2";
  const Bytes header = jb::concat({jb::imageHeader(40, 40, 1, 7), jb::colourEnumerated(17)});
  ASSERT_TRUE(j2ktools::writeFile(path, jb::jp2File({header}, {cs}, {jb::uuid(jb::kChunkBlockId, {1})})));
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openFile(j2kPath(path), false), VX_OK);
  EXPECT_EQ(openDescriptors(path), 0);
  std::vector<uint8_t> payload;
  ASSERT_EQ(source.readUUIDBox(jb::kChunkBlockId.data(), payload), VX_OK);
  EXPECT_EQ(openDescriptors(path), 0);
  // adopting takes over the reference that create returned, rather than adding one.
  VXICountedRef<JPCReader> reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  EXPECT_EQ(openDescriptors(path), 0);
  VXISceneBuffer buffer(*reader->getPixelProps(), 40, 40);
  ASSERT_EQ(reader->read(VXIScene(0, 0, 40, 40, 1.0), buffer), VX_OK);
  EXPECT_EQ(openDescriptors(path), 0);
  // A second read opens again where the first left off.
  ASSERT_EQ(reader->read(VXIScene(0, 0, 20, 20, 0.5), buffer), VX_OK);
  EXPECT_EQ(openDescriptors(path), 0);
  // A path that does not exist gives the file-missing status, not a general failure.
  EXPECT_EQ(Jpeg2000ReaderStreamSource().openFile(j2kPath(path + ".missing"), false),
            VX_ERR_J2K_FILE_MISSING);
}

TEST(JPEG2000Source, GdalGmlFileHoldsTheGmlAssociation) {
  if (!haveProgram("gdal_translate") || !j2ktools::available()) GTEST_SKIP() << "GDAL tools not installed";
  const std::string d = scratchDir() + "/";
  // The PGM is 32x24 8-bit grey with sample i*7, which wraps modulo 256 through the uint8_t cast.
  const Bytes pgm = [] {
    std::string head = "P5\n32 24\n255\n";
    Bytes b(head.begin(), head.end());
    for (int i = 0; i < 32 * 24; ++i) b.push_back(uint8_t(i * 7));
    return b;
  }();
  ASSERT_TRUE(j2ktools::writeFile(d + "gml_src.pgm", pgm));
  // The -a_ullr corners span 320 by 240 units over 32 by 24 pixels, which is 10 units per pixel
  // each way. GMLJP2=YES with GeoJP2=NO leaves the GML association as the file's georeference box.
  ASSERT_EQ(
      runCommand("gdal_translate -q -a_srs EPSG:32633 -a_ullr 500000 4600000 500320 4599760 '" + d +
                 "gml_src.pgm' '" + d + "gml_src.tif' && gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES " +
                 "-co GeoJP2=NO '" + d + "gml_src.tif' '" + d + "gml.jp2'"),
      0);
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openFile(j2kPath(d + "gml.jp2"), false), VX_OK);
  bool found = false;
  // Scans the held top-level boxes for an association whose key is a label reading "gml.data". A
  // null key or a key of another type does not count.
  for (size_t i = 0; i < source.getBoxCount(); ++i) {
    const JPXBox* box = source.getBox(i);
    if (box->getType() != JPXBox::kAssociation) continue;
    const JPXBox* key = static_cast<const JPXBoxAssoc*>(box)->key();
    found = found || (key != nullptr && key->getType() == JPXBox::kLabel &&
                      std::strcmp(static_cast<const JPXBoxLabel*>(key)->text(), "gml.data") == 0);
  }
  EXPECT_TRUE(found);
}

}  // namespace
