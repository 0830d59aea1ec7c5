/*
 * Builds the sentences shown when the plug-in cannot open its source. unknownTypeWords first opens
 * a local file once, so that a path the system refuses is told apart by its errno through
 * cannotOpenWords, then reads the file's signature to name the type= to give or to say that the
 * kind is not shown. wrongKindWords compares a file's signature with the kind it was opened as.
 * typeOf and localPath are the shared helpers of both.
 */
#include "plugin/ui/OpenFailureWords.h"

#include <cerrno>
#include <cstring>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXTextConvert.h"
#include "platform/VXPlatformFiles.h"

namespace Vantrel {

namespace {

// Only the wavelet and JPEG 2000 signatures map to a type= the plug-in reads. Every other kind
// gives null, which callers use to choose between "give type=" and the kPluginShows sentence.
const char* typeOf(FileSignature kind) {
  return kind == FileSignature::kWavelet    ? "image/x-orvex-image"
         : kind == FileSignature::kJpeg2000 ? "image/jpeg2000"
                                            : nullptr;
}

// The local path of a file: address, or "" for any other.
std::string localPath(const VXParsedUrl& url) {
  VXFilePath path;
  // A non-file scheme, a failed UTF-8 conversion and a path with no system form all give "", which
  // unknownTypeWords takes as an address that is not a local file.
  if (url.scheme() != "file" || url.toFilePath(path, VX_TEXT_UTF8) != VX_OK || !path.systemPath()) return {};
  return path.systemPath();
}

}  // namespace

std::string cannotOpenWords(const char* path, int systemError) {
  const std::string file = path ? path : "";
  if (systemError == EINVAL) return file + " is not a regular file (a folder, a pipe or a device)";
  // A systemError of 0 is reported as EIO, so the sentence always ends with a reason from
  // strerror.
  return file + " cannot be opened: " + std::strerror(systemError ? systemError : EIO);
}

std::string unknownTypeWords(const VXParsedUrl& url, const std::string& mimeType) {
  const std::string address = url.composePlain();
  if (address.empty()) return "no image address was given (the src= parameter)";
  const std::string how = mimeType.empty() ? "its name" : "type=" + mimeType;
  const std::string path = localPath(url);
  if (!path.empty()) {
    // Opening first separates an unopenable path from an unknown kind. The handle is closed at
    // once because only the signature read below needs the bytes.
    std::FILE* f = platformOpenFile(path.c_str(), "rb");  // regular files only, never waits
    if (!f) return cannotOpenWords(path.c_str(), errno);
    std::fclose(f);
    const FileSignature kind = fileSignatureOfFile(path.c_str());
    if (const char* type = typeOf(kind))
      return path + " is " + fileSignatureName(kind) + " by its bytes, which " + how +
             " does not say (the plug-in knows a file by its type=, else by its name): give type=" + type;
    if (kind != FileSignature::kUnknown)
      return path + " is " + fileSignatureName(kind) + " by its bytes, and " + kPluginShows +
             " (vx-encode converts a raster file to RZ4)";
    return path + " is of no kind the plug-in knows, by its bytes or " + how + ": " + kPluginShows;
  }
  if (!mimeType.empty()) return "type=" + mimeType + " is not one of the plug-in's types: " + kPluginShows;
  return "the plug-in does not know what " + address + " is from its type= or its name: " + kPluginShows;
}

std::string wrongKindWords(const char* path, FileSignature expected) {
  const FileSignature kind = fileSignatureOfFile(path);
  // A match returns empty, so the caller keeps the reader's own refusal instead of a sentence that
  // would contradict it.
  if (kind == expected) return {};
  const std::string file = path ? path : "";
  const std::string taken =
      std::string("is taken for ") + fileSignatureName(expected) + " by its type= or name";
  if (kind == FileSignature::kUnknown)
    return file + " " + taken + ", but does not start as one (" +
           (expected == FileSignature::kWavelet ? "with the bytes \"vorx\""
                                                : "with a JP2 signature box, or a codestream's SOC and SIZ") +
           ")";
  if (const char* type = typeOf(kind))
    return file + " " + taken + ", but is " + fileSignatureName(kind) + " by its bytes: give type=" + type;
  return file + " " + taken + ", but is " + fileSignatureName(kind) + " by its bytes, and " + kPluginShows;
}

}  // namespace Vantrel
