#pragma once

#include <memory>
#include <string>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/model/VXICountedRef.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/net/JPIPDownloader.h"

namespace Vantrel {

// Opens codestream 0 of an open manager: whole stage, kept decoded, no rate
// limit. 4 when the manager gives no reader.
VXStatus openJpeg2000Stage(Jpeg2000ReaderManager& manager, VXICountedRef<VXIImageStage>& reader);

// What the JPEG 2000 reader behind stage found in the tile a read that
// failed with status needed (only 50905 has such words); empty otherwise.
std::string jpeg2000ReadFailureWords(const VXIImageStage* stage, VXStatus status);

// A JPEG 2000 file (raw codestream, JP2 or JPX), local or downloaded whole.
class JP2Context : public ImageFormatContext {
 public:
  JP2Context() = default;
  ~JP2Context() override;

  VXStatus OpenPath(const VXFilePath& path);
  // A downloaded stream, which the context then owns.
  VXStatus OpenStream(std::unique_ptr<VXIOStreamInf> stream);

  VXIImageStage* GetImage() override { return m_reader.get(); }
  std::string ReadFailureWords(VXStatus status) const override {
    return jpeg2000ReadFailureWords(m_reader.get(), status);
  }

 private:
  VXStatus openSource(std::unique_ptr<Jpeg2000ReaderStreamSource> source);

  VXICountedRef<Jpeg2000ReaderManager> m_manager;
  VXICountedRef<VXIImageStage> m_reader;
  VXIOStreamInf* m_stream = nullptr;
};

// A JPIP stream: the downloader is both the reader's source and the
// imagelet the tile cache updates, so it lives as long as the context.
class JPIPContext : public ImageFormatContext {
 public:
  JPIPContext() = default;
  explicit JPIPContext(const JPIPClientOptions& options) : m_downloader(options) {}
  ~JPIPContext() override;

  VXStatus Open(const VXParsedUrl& url);

  VXIImageStage* GetImage() override { return m_reader.get(); }
  VXIImagelet* GetImagelet() override { return &m_downloader; }
  void SetRecoveryNotice(std::function<void()> notice) override {
    m_downloader.setRecoveryNotice(std::move(notice));
  }
  VXStatus FetchForExport(const VXIScene& scene, std::string& why) override {
    return m_downloader.fetch(scene, why);
  }
  std::string ReadFailureWords(VXStatus status) const override {
    return jpeg2000ReadFailureWords(m_reader.get(), status);
  }

 private:
  JPIPDownloader m_downloader;
  VXICountedRef<Jpeg2000ReaderManager> m_manager;
  VXICountedRef<VXIImageStage> m_reader;
};

}  // namespace Vantrel
