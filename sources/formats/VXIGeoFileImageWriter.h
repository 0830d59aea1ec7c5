#pragma once

#include <memory>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileTarget.h"
#include "foundation/model/VXIImageWriter.h"
#include "foundation/model/VXIScene.h"
#include "platform/VXPlatformReplacement.h"

namespace Vantrel {

class VXIGeoCoord;
class VXIOStreamInf;

// Base of the raster-file writers: the output is either a file named by a
// path or a stream the caller lends, never both.
//
// A path target is written under a temporary name in the same folder and
// renamed over the path only when the whole write succeeded (VXFileTarget),
// so a failed write never destroys a file that was there before and never
// leaves a partial one. The new file takes the old one's permission bits. A
// path that is a symbolic link (other than to a device) is refused with
// 50004 rather than replaced by a regular file.
//
// The world file follows the same rules (a link at its name fails the write
// with 50005), and the image and its world file are replaced together: the
// world file is written under its temporary name before the image is
// renamed into place, so a world file that cannot be written leaves the old
// image and its old world file as they were, and a failed write leaves no
// world file either.
class VXIGeoFileImageWriter : public VXIImageWriter {
 public:
  explicit VXIGeoFileImageWriter(bool supportsStream);
  ~VXIGeoFileImageWriter() override;

  // The pull loop of the base, then the commit of a path target (rename and
  // world file) when it succeeded.
  VXStatus write(const VXIScene& scene) override;
  // Stores the scene and opens the output; 50011 without a target, 50004
  // when the file cannot be opened, 50005 when world files are on and a
  // link or a folder stands at the world file's name, 50007 (nothing
  // opened) when the scene's georeference that the world file would hold
  // is not finite.
  VXStatus writeBegin(const VXIScene& scene) override;
  // Closes an owned stream (a failed close aborts and is returned). Outside
  // write() it also commits the file.
  VXStatus writeEnd() override;
  // Closes an owned stream and deletes the temporary file; 0.
  VXStatus abort() override;

  // Drops the stream (a borrowed one is not closed) and takes a copy of the
  // path. 8 when the copy cannot be made.
  virtual VXStatus setOutputFileSpec(const char* pathText);
  virtual VXStatus setOutputFileSpec(const VXFilePath& path);
  // Borrowed; the writer never closes or deletes it. 50002 for a writer
  // without stream support. Drops the path.
  virtual VXStatus setOutputStream(VXIOStreamInf* stream);
  virtual void setWorldFileSupport(bool on) { m_worldFile = on; }

  // Borrowed; null between writes of a path target.
  VXIOStreamInf* getOutputStream() const { return m_stream; }
  const VXIScene& getScene() const { return m_scene; }
  // Whether the output stream is this writer's (a path target) rather than
  // the caller's.
  bool ownsOutputStream() const { return m_ownsStream; }
  // After a write that failed: the file it concerned (the output path, or
  // its world file's) and the errno of the system call that failed, the
  // first one of the write; error 0 when no system call failed (the data's,
  // a library's or a step's own failure), or for a caller's stream.
  VXWriteFailure writeFailure() const;

 protected:
  // Writes the world file under its temporary name, then renames the
  // finished output and the world file into place; the world file's status
  // (50005), or the rename's (50004).
  VXStatus commitOutput();
  // For writers that override write() with their own loop: inside the
  // scope, writeEnd (also through failWrite) does not commit; the loop ends
  // with finishOwnWrite, which commits on success and removes the output on
  // failure.
  void beginOwnWrite() { m_inWrite = true; }
  VXStatus finishOwnWrite(VXStatus status);
  // Closes and deletes an owned stream: 0, or writeFailureStatus of the
  // close's failure, or of 1 when the stream's error state says that bytes
  // were lost before.
  VXStatus closeOwnedStream();
  // What this format answers for a write that the output did not take
  // whole, given the stream's own status for it. A full disk often shows
  // only when the buffered file is closed, which happens here in the base;
  // the caller is then told the format's own write failure, as when the
  // format's library saw it, not a general failure. The default passes the
  // stream's status on.
  virtual VXStatus writeFailureStatus(VXStatus streamStatus) const { return streamStatus; }
  // The stream over a new file at path; null when it cannot be opened. Tests
  // wrap it to make writes or the close fail.
  virtual VXIOStreamInf* openOutputStream(const VXFilePath& path, const char* mode);

 private:
  // The source's georeference when a world file goes with this write (the
  // switch is on and the target is a path); borrowed, null otherwise.
  const VXIGeoCoord* worldFileGeo();
  // Keeps the first system error of a write, with the file it concerned
  // (null: the output path).
  void noteFailure(int error, const VXFilePath* file = nullptr);
  // The same for the output's world file.
  void noteWorldFailure(int error);
  // The errno of the owned stream's last failed call, when it has one.
  int streamError() const;

  bool m_supportsStream;
  std::unique_ptr<VXFilePath> m_fileSpec;
  VXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  bool m_worldFile = false;
  VXIScene m_scene;
  // Active from a successful writeBegin of a path target to its commit or
  // abort.
  VXFileTarget m_target;
  bool m_inWrite = false;
  // Of the write under way or the last one; see writeFailure.
  VXWriteFailure m_failure;
};

}  // namespace Vantrel
