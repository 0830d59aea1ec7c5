// vx-dump: lists an RZ3/RZ4 file's lead record, packets, images and planeset
// layouts, for each file named in turn. Exit status 0 when every file and
// every image header read, 1 otherwise; every failure goes to standard error
// with the status and its meaning. The usage (--help) explains the options.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXStatusText.h"
#include "rz3/container/RZ3ContentsPacket.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3RZ2Packet.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/DecodeBase.h"
#include "tools/VXToolProcess.h"

using namespace Vantrel;

namespace {

// Maps a packet's type number to the word printed beside it in the packet list; a type with no
// case here prints as unknown and still lists.
const char* typeName(int32_t t) {
  switch (t) {
    case 0:
      return "raw";
    case 1:
      return "image header";
    case 2:
      return "metadata";
    case 4:
      return "planeset";
    case 6:
      return "contents";
    case 7:
      return "embedded RZ2";
    default:
      return "unknown";
  }
}

// Names the generation from an image's kind or from the packet database's compareVersion result;
// any value without a case prints as newer.
const char* kindName(int32_t k) {
  switch (k) {
    case 2:
      return "RZ3";
    case 5:
      return "RZ4";
    case 3:
      return "RZ2";
    default:
      return "newer";
  }
}

// Names the planeset layout number for the planeset line; only 0, 2 and 3 have words.
const char* layoutName(int32_t l) {
  switch (l) {
    case 0:
      return "interleaved";
    case 2:
      return "data first";
    case 3:
      return "raster blocks";
    default:
      return "unknown";
  }
}

// Names the planeset's subblock order; only 1 and 5 have words, and the number is printed beside
// the word either way.
const char* orderName(int32_t o) {
  switch (o) {
    case 1:
      return "pipelined";
    case 5:
      return "subband by subband";
    default:
      return "unknown";
  }
}

// Printed by --help and, on standard error, after every wrong command.
const char kUsage[] = "usage: vx-dump [--planes] FILE...\n";
const char kHelp[] =
    "Lists each RZ3 or RZ4 container's lead record, packets, images and planeset layouts, file\n"
    "after file. It reads no other file: vx-scene FILE --info shows the properties of an RZ2\n"
    "file, a JPEG 2000 file or a TIFF, JPEG, PNG or BMP file.\n"
    "  --planes     also count the stored subblocks and planes of every image, reading them all\n"
    "  -h, --help   print this help and exit\n"
    "Exit status: 0 when every file and image header reads, 1 otherwise, 2 for a wrong command.\n";

// Returns 2 so that main can end with return usage(...) and give the wrong-command status the help
// text promises.
int usage(const char* why) {
  std::fprintf(stderr, "vx-dump: %s\n%s(vx-dump --help explains it)\n", why, kUsage);
  return 2;
}

// True for a file whose lead is that of an RZ2 file, which starts with the
// same magic as a container: the words of the container's status ("wrong
// magic") would point the wrong way.
bool isRZ2File(const char* path, unsigned char (&lead)[8]) {
  // A file that cannot be opened or is shorter than the lead leaves n below 8, so it is never
  // taken for an RZ2 file.
  size_t n = 0;
  if (std::FILE* f = std::fopen(path, "rb")) {
    n = std::fread(lead, 1, sizeof lead, f);
    std::fclose(f);
  }
  // The lead's first version byte: 1 and 2 are the second generation.
  return n == sizeof lead && std::memcmp(lead, "vorx", 4) == 0 && (lead[4] == 1 || lead[4] == 2);
}

// Prints a failure on standard error, naming the file and what failed.
void fail(const char* path, const std::string& what, VXStatus st) {
  // Gives both the status number and statusText's words, so the line can be matched by number and
  // still read by a person.
  std::fprintf(stderr, "vx-dump: %s: %s: status %d: %s\n", path, what.c_str(), int(st), statusText(st));
}

// False when the planes cannot be read; the reason is on standard error.
bool dumpPlanes(const char* path, RZ3FileSimpleContainer& c, uint32_t id) {
  // The image source, the plane store and its client are set up in that order, each on the one
  // before, and the first that fails ends the count for this image.
  const std::string imageName = "image " + std::to_string(id);
  RZ3FileSimpleImageSource image(c, id);
  if (VXStatus st = image.initialize(); st != VX_OK) {
    fail(path, imageName + ": image source", st);
    return false;
  }
  RZ3FileSimplePlaneSource planes(image, kRZ3MemoryModelFull);
  if (VXStatus st = planes.initialize(); st != VX_OK) {
    fail(path, imageName + ": plane store", st);
    return false;
  }
  // A null client is reported with VX_ERR_NO_MEMORY, as no status comes back with it.
  auto client = planes.createPlaneStoreClient();
  if (!client) {
    fail(path, imageName + ": plane store client", VX_ERR_NO_MEMORY);
    return false;
  }
  const RZ3ImageInfo& info = *planes.getImageInfo();
  // Room for 32 plane records per band, which readSubblock fills for each subblock in turn.
  std::vector<RZ3SubblockPlane> records(size_t{32} * info.bandCount);
  // A null iterator (an order kind create does not know) and one whose init refuses the header are
  // both reported as unsupported, with the order number in the message.
  auto it = RZ3SubblockIter::create(info.orderKind);
  if (!it || !it->init(info)) {
    fail(path, imageName + ": subblock order " + std::to_string(info.orderKind), VX_ERR_RZ3_UNSUPPORTED);
    return false;
  }
  uint64_t subblocks = 0, planesStored = 0, bytes = 0;
  // advance(1) steps one subblock in the planeset's order; the first read error stops the count
  // and the summary line is not printed.
  for (; !it->isDone(); it->advance(1)) {
    if (VXStatus st = client->readSubblock(it->desc().subband, it->desc().index, records.data());
        st != VX_OK) {
      fail(path,
           imageName + ": subblock " + std::to_string(it->desc().index) + " of subband " +
               std::to_string(it->desc().subband),
           st);
      return false;
    }
    bool any = false;
    for (const RZ3SubblockPlane& r : records) {
      if (!r.isPresent()) continue;
      any = true;
      ++planesStored;
      bytes += static_cast<uint64_t>(r.length);
    }
    // A subblock counts as stored when any record is present: three present records of 10, 20 and
    // 30 bytes add 1 subblock, 3 planes and 60 bytes.
    subblocks += any ? 1 : 0;
  }
  // The stored count against the header's total: 40 of 64 means 24 subblocks had no present plane.
  std::printf("    stored: %" PRIu64 " of %" PRIu64 " subblocks, %" PRIu64 " planes, %" PRIu64 " bytes\n",
              subblocks, info.totalSubblocks, planesStored, bytes);
  return true;
}

// Dumps one file; false when it or one of its image headers cannot be read.
bool dumpFile(const char* path, bool planes) {
  // Only a plain file is read: a FIFO would wait for a writer and a device
  // has no container to list.
  VXFileInfo fi;
  // When fileStat itself fails, nothing is said here: the fopen below then reports the reason from
  // errno.
  if (fileStat(VXFilePath(path, VX_TEXT_UTF8), fi) == 0 && !fi.isRegular) {
    std::fprintf(stderr, "vx-dump: %s: not a regular file\n", path);
    return false;
  }
  // A file that cannot be read is said plainly, not as the stream's
  // general failure.
  if (std::FILE* f = std::fopen(path, "rb")) {
    // The probe is closed at once; the stream below opens the path again for the container.
    std::fclose(f);
  } else {
    // errno from the failed fopen, for example no such file or permission denied.
    std::fprintf(stderr, "vx-dump: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  VXIOFileStream file;
  if (VXStatus st = file.initFromText(path, "rb"); st != VX_OK) {
    fail(path, "cannot use the path", st);
    return false;
  }
  RZ3FileSimpleContainer c(&file, true);
  VXStatus st = c.open();
  if (st != VX_OK) {
    // 2012 stands for several things; say which limit was reached.
    if (c.getPacketDB() != nullptr && c.getPacketDB()->entryLimitHit()) {
      // The packet limit is checked before the magic, as it names the exact cause.
      std::fprintf(stderr, "vx-dump: %s: more than %zu packets, the most a file may hold: status %d: %s\n",
                   path, DB::kMaxEntries, int(st), statusText(st));
    } else if (unsigned char lead[8] = {}; st == VX_ERR_RZ3_NOT_CONTAINER && isRZ2File(path, lead)) {
      // The four version bytes come from the lead that isRZ2File read, not from the container.
      std::fprintf(
          stderr,
          "vx-dump: %s: an RZ2 file (lead vorx %u.%u.%u.%u); vx-dump reads RZ3 and RZ4 containers only "
          "(vx-scene %s --info shows its properties)\n",
          path, lead[4], lead[5], lead[6], lead[7], path);
    } else if (st == VX_ERR_RZ3_NOT_CONTAINER) {
      std::fprintf(stderr,
                   "vx-dump: %s: cannot open: status %d: %s; vx-dump reads RZ3 and RZ4 containers only\n",
                   path, int(st), statusText(st));
    } else {
      fail(path, "cannot open", st);
    }
    return false;
  }
  // From here the container is open, so getPacketDB is used without a null check.
  const RZ3Version v = c.getVersion();
  std::printf("file: %s\n", path);
  std::printf("lead: vorx %u.%u.%u.%u (%s)\n", v.major, v.minor, v.revision, v.build,
              kindName(c.getPacketDB()->compareVersion()));
  std::printf("packets: %zu\n", c.getPacketDB()->size());
  size_t n = 0;
  // n numbers the packets from 0 in the database's order; the body is printed as source offset
  // plus length.
  for (DBObjectProxy* p : c.getPacketDB()->proxies()) {
    const auto& h = static_cast<const RZ3PacketType&>(p->header());
    std::printf("  #%zu type %d (%s) image %u ids %u/%u format %u/%u body %" PRId64 "+%" PRId64 "\n", n++,
                h.type, typeName(h.type), h.imageId, h.idA, h.idB, h.formatA, h.formatB,
                p->imp().sourceOffset, p->imp().sourceLength);
  }
  std::printf("images: %zu\n", c.getImageList()->size());
  bool failed = false;
  for (const RZ3ImageDesc& d : *c.getImageList()) {
    std::printf("  image %u kind %s\n", d.imageId, kindName(d.kind));
    RZ3Packet* body = nullptr;
    // Kind 3 is the one kindName calls RZ2: such an image has no header or planeset to list, only
    // the byte range of its type 7 packet, and a missing one prints nothing.
    if (d.kind == 3) {
      if (c.findFirst(RZ3PacketType::query(7, d.imageId), body) == VX_OK && body)
        std::printf("    embedded bytes %" PRId64 "-%" PRId64 "\n",
                    static_cast<RZ3RZ2Packet*>(body)->bodyStart(),
                    static_cast<RZ3RZ2Packet*>(body)->bodyEnd());
      continue;
    }
    // Type 1 is the image header; dynamic_cast gives null when the packet found is not a header
    // packet, which counts as unreadable like a failed lookup.
    st = c.findFirst(RZ3PacketType::query(1, d.imageId), body);
    auto* hp = dynamic_cast<RZ3HeaderPacket*>(body);
    if (st != VX_OK || hp == nullptr || hp->info() == nullptr) {
      // No header packet at all is a missing part, not success.
      if (st == VX_OK) st = VX_ERR_RZ3_MISSING_PART;
      std::printf("    header: status %d: %s\n", int(st), statusText(st));
      fail(path, "image " + std::to_string(d.imageId) + ": unreadable header", st);
      failed = true;
      continue;
    }
    const RZ3ImageInfo& i = *hp->info();
    std::printf("    %dx%d levels %u bands %u subblock %u sample %u colour %u transform %u\n", i.width,
                i.height, i.levelCount, i.bandCount, i.subblockSize, i.sampleType, i.colorCode,
                i.transformCode);
    std::printf("    valid %d,%d-%d,%d level offset %u cropped %s 16-bit field %s band ranges %s\n",
                i.validX0, i.validY0, i.validX1, i.validY1, i.levelOffset, i.isCropped ? "yes" : "no",
                i.has16BitField ? "yes" : "no", i.hasBandRanges() ? "yes" : "no");
    std::printf("    subblocks %" PRIu64 "\n", i.totalSubblocks);
    // The file is marked failed, but the rest of this image is still listed.
    if (i.subblockSize > DecodeBase::kMaxSubblockSize) {
      // The decoder refuses such an image with 2012; name the limit here.
      std::fprintf(stderr, "vx-dump: %s: image %u: subblock size %u is above the decoder's limit of %u\n",
                   path, d.imageId, unsigned(i.subblockSize), unsigned(DecodeBase::kMaxSubblockSize));
      failed = true;
    }
    // The planeset lookup starts again from null, as the header lookup did, so the header packet
    // is not cast as a planeset.
    body = nullptr;
    st = c.findFirst(RZ3PacketType::query(4, d.imageId), body);
    // A missing planeset only prints none with its status; it does not fail the file.
    if (auto* ps = dynamic_cast<RZ3PlanesetPacket*>(body); st == VX_OK && ps != nullptr) {
      std::printf("    planeset: order %d (%s) layout %d (%s) stored planes %" PRIu64 " varints %s\n",
                  ps->orderKind, orderName(ps->orderKind), ps->layout, layoutName(ps->layout),
                  ps->storedPlanes, ps->formatB() ? "8-byte" : "4-byte");
      // Planes are counted only with --planes and only when a planeset was found.
      if (planes && !dumpPlanes(path, c, d.imageId)) failed = true;
    } else {
      std::printf("    planeset: none (status %d: %s)\n", int(st), statusText(st));
    }
  }
  std::printf("contents image: %d\n", c.getContentsImageId());
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  bool planes = false;
  std::vector<const char*> paths;
  // Help is looked for before the options are parsed, so -h or --help anywhere wins, even beside
  // an unknown option.
  if (Vantrel::tools::printHelpIfAsked(argc, argv, kUsage, kHelp)) return 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--planes") == 0)
      planes = true;
    else if (argv[i][0] == '-')
      return usage((std::string("unknown option ") + argv[i]).c_str());
    else
      paths.push_back(argv[i]);
  }
  // Options alone, with no file, are a wrong command: status 2.
  if (paths.empty()) return usage("no file");
  bool ok = true;
  // dumpFile is called before ok is tested, so every file is dumped even after an earlier one
  // failed; ok && dumpFile would skip the rest.
  for (const char* path : paths) ok = dumpFile(path, planes) && ok;
  // Status 1 when any file or image header failed, even if the others listed.
  return ok ? 0 : 1;
}
