#pragma once

#include <string>

#include "foundation/model/VXIImageWriter.h"
#include "platform/ui/VXWinDialogs.h"

namespace Vantrel {

class VXIImageStage;

// Prints a scene at one image pixel per printer dot: the user picks a
// printer in the Print dialog, a scene larger than the printable area is
// cut into page-sized tiles (one page each, rows of pages top to bottom), a
// scene that fits one page can be centred on it, and each strip is copied
// onto the page as a device-independent bitmap.
class PrinterImageWriter : public VXIImageWriter {
 public:
  PrinterImageWriter();
  // Ends a document still open (one that neither failed nor was ended by
  // endDocument) and deletes the printer's device context.
  ~PrinterImageWriter() override;

  // 7 null source; 50403 not uint8; 50402 not one (gray) or three (RGB)
  // bands; 5 the Print dialog was cancelled or the document cannot start.
  // The document name is the image's address with any user name and
  // password taken out: it ends up in print queues and PDF metadata.
  VXStatus initialize(VXIImageStage* source, const char* documentName, bool centre);

  // The scene scaled by sqrt(printer dpi x dpi / screen dpi x dpi).
  VXIScene sceneAtPrinterResolution(const VXIScene& scene) const;
  // The scene scaled down to fit the printable area, never enlarged.
  VXIScene fitSceneToPage(const VXIScene& scene) const;
  // The scene's corners scaled by f (floor), at magnification x f, clipped
  // to the source at that magnification (empty when the source has none).
  VXIScene scaleScene(const VXIScene& scene, double f) const;

  VXStatus write(const VXIScene& scene) override;
  VXStatus writeBegin(const VXIScene& scene) override;
  VXStatus writeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus writeEnd() override;
  // Ends the document once every page is written: the printer (or the file
  // a printer driver writes) takes the job only here, so its failure is
  // the print's own (5). The destructor ends a document not ended so.
  VXStatus endDocument();
  // Aborts the document (the print job is deleted, the pages already ended
  // with it): a failed print leaves a half-printed document nowhere, and
  // the file a printer writes stays as it was. write calls it on its first
  // failure; a caller whose print fails outside write calls it too. 0 when
  // no document is open.
  VXStatus abort() override;
  // After a failed page end or document end: the file that the printer
  // could not write (the print stand-in's PNG and PDF file printers) and the
  // system's errno; an empty path when no file was concerned.
  VXWriteFailure writeFailure() const;

  // The document name initialize gives the printer for a text: an address's
  // user name and password removed.
  static std::string documentNameOf(const char* text);

 private:
  win::PRINTDLGA m_printDialog;
  win::DOCINFOA m_document;
  std::string m_documentName;
  bool m_documentStarted = false;
  int m_pageX = 0;
  int m_pageY = 0;
  bool m_centre = false;
};

}  // namespace Vantrel
