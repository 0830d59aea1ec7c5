#pragma once

// Resource ids of the plug-in's dialogs, menu, toolbar strings and toolbar
// bitmap, and the registration of those resources.
#include <cstdint>
#include <string>

#include "platform/ui/VXWinTypes.h"

namespace Vantrel::res {

// Dialog templates.
inline constexpr int kAboutDialog = 1;
inline constexpr int kImagePageDialog = 210;
inline constexpr int kGeoPageDialog = 214;
inline constexpr int kImagePropDialog = 215;
inline constexpr int kFeedbackPaneDialog = 217;
inline constexpr int kMeasurePrefsDialog = 218;
inline constexpr int kServerOptionsDialog = 221;
inline constexpr int kBandsPageDialog = 223;
inline constexpr int kMetadataPageDialog = 1542;
// The About box's field that shows the status of the last failure; hosts
// read it there as a person does.
inline constexpr int kAboutStatusField = 231;
// A host's question to the control window, sent (never posted) with lParam
// pointing at an AboutStatusQuery: the control fills it with the status the
// About box shows and the words of its specific cause (empty when it named
// none), without opening anything, and apart from it the failure of the
// view's own reads that stands now (0 while the view is whole: a failed
// Save As or Print is not one) with the reader's words for it. A window
// that is no control leaves it unanswered.
inline constexpr unsigned kAboutStatusQuery = 0x8000 + 0x56;  // WM_APP + 0x56
struct AboutStatusQuery {
  int32_t status = 0;
  std::string words;
  int32_t viewStatus = 0;
  std::string viewWords;
  bool answered = false;
};

// The context menu (its first submenu) and the toolbar's cells.
inline constexpr int kContextMenu = 208;
inline constexpr int kToolbarBitmap = 205;
inline constexpr int kToolbarCell = 13;
inline constexpr int kToolbarCells = 10;
inline constexpr int kToolbarBitmapWidth = 130;
inline constexpr int kToolbarBitmapHeight = 14;

// Strings.
inline constexpr unsigned kTipZoomIn = 101;
inline constexpr unsigned kTipZoomOut = 103;
inline constexpr unsigned kTipPan = 104;
inline constexpr unsigned kTipFitFrame = 105;
inline constexpr unsigned kTipImageProperties = 106;
inline constexpr unsigned kTipMeasure = 107;
inline constexpr unsigned kTipHelp = 108;
inline constexpr unsigned kTipMagnification = 111;
inline constexpr unsigned kTabImageAndRegion = 112;
inline constexpr unsigned kTabMetadata = 114;
inline constexpr unsigned kTabGeoInfo = 116;
inline constexpr unsigned kDownloadSizeMessage = 117;
inline constexpr unsigned kTabBands = 118;
inline constexpr unsigned kDownloadSizeLimitMessage = 119;
// A failed Save As or Print: what the status means, and its code as the
// About box shows it; with a file, the file, why it could not be written
// and the code.
inline constexpr unsigned kSaveAsFailedMessage = 120;
inline constexpr unsigned kPrintFailedMessage = 121;
inline constexpr unsigned kSaveAsFileFailedMessage = 122;
inline constexpr unsigned kPrintFileFailedMessage = 123;
// A Save As whose image could not be read: the file not written, the image
// shown (its file or address), why it could not be read, and the code.
inline constexpr unsigned kSaveAsSourceFailedMessage = 124;
inline constexpr unsigned kBandNameFormat = 61732;

// Command identifiers (menu items, toolbar buttons).
inline constexpr unsigned kCmdZoomIn = 32770;
inline constexpr unsigned kCmdZoomOut = 32771;
inline constexpr unsigned kCmdPan = 32772;
inline constexpr unsigned kCmdFitImage = 32773;
inline constexpr unsigned kCmdFullScreen = 32774;
inline constexpr unsigned kCmdImageProperties = 32775;
inline constexpr unsigned kCmdAbout = 32788;
inline constexpr unsigned kCmdSaveAs = 32791;
inline constexpr unsigned kCmdContinuousZoom = 32792;
inline constexpr unsigned kCmdPrint = 32797;
inline constexpr unsigned kCmdClearMeasurements = 32798;
inline constexpr unsigned kCmdCoordinateInfo = 32799;
inline constexpr unsigned kCmdCoordinateOptions = 32800;
inline constexpr unsigned kCmdServerOptions = 32803;
inline constexpr unsigned kCmdRefresh = 32809;
inline constexpr unsigned kCmdMeasure = 32815;
inline constexpr unsigned kCmdHelp = 57670;

// Registers the dialogs, the menu, the strings and bitmap 205 for module.
void addDialogResources(win::HINSTANCE module);

}  // namespace Vantrel::res
