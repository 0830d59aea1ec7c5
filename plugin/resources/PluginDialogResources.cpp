/*
 * Builds in code the dialogs, strings, context menu and toolbar bitmap that the plug-in's windows
 * use, and adds them to a module. Small helpers fill VXDialogItem and VXDialogTemplate records.
 * One function per dialog returns a template in dialog units, and addDialogResources registers
 * each under its resource id. The toolbar bitmap is drawn from ASCII rows, one character per
 * pixel, through a palette. Nothing here is shown until the resources are added to the module with
 * addDialogResources.
 */
#include "plugin/resources/PluginDialogResources.h"

#include <array>
#include <string>
#include <vector>

#include "platform/ui/VXWin.h"
#include "platform/ui/VXWinResources.h"

namespace Vantrel::res {

using namespace win;

namespace {

// Top-level dialogs with a caption and a system menu.
constexpr DWORD kModal = WS_POPUP | WS_CAPTION | WS_SYSMENU;
// Property-sheet pages. They have no WS_VISIBLE, so they stay hidden until shown.
constexpr DWORD kPage = WS_CHILD;
// Item styles shared by the templates below; only the push button styles take a BS_ type alone.
constexpr DWORD kStaticRight = WS_VISIBLE | SS_RIGHT;
constexpr DWORD kStaticCentre = WS_VISIBLE | SS_CENTER;
// ES_AUTOHSCROLL lets a read-only value longer than the field scroll instead of being cut off.
constexpr DWORD kReadOnlyEdit = WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL;
constexpr DWORD kGroup = WS_VISIBLE | BS_GROUPBOX;
constexpr DWORD kCheck = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kRadio = WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON;
constexpr DWORD kPush = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefPush = WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
// WS_VSCROLL gives the dropped list a scroll bar when its entries outnumber the height given to
// the item.
constexpr DWORD kDropList = WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;

// Positions and sizes are in dialog units, in the order x, y, cx, cy.
VXDialogItem item(const char* cls, const char* text, int id, DWORD style, int x, int y, int cx, int cy) {
  VXDialogItem i;
  i.className = cls;
  i.text = text;
  i.id = id;
  i.style = style;
  i.x = x, i.y = y, i.cx = cx, i.cy = cy;
  return i;
}
// Labels take id -1, so they cannot be told apart by id and are never looked up.
VXDialogItem label(const char* text, int x, int y, int cx, int cy) {
  return item(WC_STATIC, text, -1, WS_VISIBLE, x, y, cx, cy);
}
// The items are moved into the template, so the order given is the order of the dialog's items and
// its tab order.
VXDialogTemplate dialog(DWORD style, int cx, int cy, const char* title, std::vector<VXDialogItem> items) {
  VXDialogTemplate t;
  t.style = style;
  t.cx = cx, t.cy = cy;
  t.title = title;
  t.items = std::move(items);
  return t;
}

// A static whose text starts with '#' and has SS_BITMAP names its bitmap by number, here 206.
VXDialogTemplate aboutDialog() {
  return dialog(kModal, 229, 202, "About PelloraView",
                {item(WC_STATIC, "#206", -1, WS_VISIBLE | SS_BITMAP, 5, 5, 216, 111),
                 label("PelloraView Browser Plug-in", 5, 125, 94, 8),
                 item(WC_STATIC, "Version", 243, kStaticRight, 125, 125, 81, 8),
                 item(WC_STATIC, "Not for critical use.", 205, kStaticCentre, 70, 185, 72, 8),
                 label("This plug-in displays large images from files and image servers.\r\n"
                       "Third-party libraries keep their own licences.",
                       5, 141, 198, 17),
                 item(WC_EDIT, "", kAboutStatusField, kReadOnlyEdit, 5, 182, 60, 12),
                 item(WC_BUTTON, "OK", IDOK, kDefPush, 175, 180, 42, 14)});
}

// A bordered child pane holding one static item, which has id 224.
VXDialogTemplate feedbackPane() {
  return dialog(WS_CHILD | WS_BORDER, 159, 60, "",
                {item(WC_STATIC, "(nothing to display yet)", 224, WS_VISIBLE, 7, 7, 145, 46)});
}

// Both unit lists start from the same six names.
VXDialogTemplate measurePrefs() {
  const std::vector<std::string> units = {"image pixels", "meters", "kilometers", "feet", "miles", "native"};
  // With CBS_SORT, each list shows the units in alphabetical order, not in the order given above.
  VXDialogItem display = item(WC_COMBOBOX, "", 227, kDropList | CBS_SORT, 75, 95, 73, 83);
  VXDialogItem geo = item(WC_COMBOBOX, "", 228, kDropList | CBS_SORT, 75, 114, 73, 83);
  display.initItems = units;
  geo.initItems = units;
  return dialog(
      kModal, 177, 204, "Coordinate Options",
      {item(WC_BUTTON, "Position", -1, kGroup, 13, 12, 150, 66),
       item(WC_BUTTON, "Lat/Lon", 255, kCheck, 16, 22, 37, 10),
       item(WC_BUTTON, "MGRS", 256, kCheck, 16, 33, 37, 10),
       item(WC_BUTTON, "Native", 254, kCheck, 115, 22, 37, 10),
       item(WC_BUTTON, "Pixels", 257, kCheck, 19, 65, 34, 10),
       item(WC_STATIC, "<wkt name>", 263, kStaticRight, 66, 34, 92, 37),
       item(WC_BUTTON, "Measurement", -1, kGroup, 13, 82, 150, 80), label("Display Units", 23, 95, 50, 8),
       display, label("Image Units", 23, 114, 50, 8), geo, label("Native Units", 23, 140, 50, 8),
       item(WC_STATIC, "<wkt units>", 264, WS_VISIBLE, 85, 141, 58, 8),
       item(WC_BUTTON, "OK", IDOK, kDefPush, 32, 172, 50, 14),
       item(WC_BUTTON, "Cancel", IDCANCEL, kPush, 94, 172, 50, 14)});
}

// The proxy check box and the address field are made disabled. The format list has no CBS_SORT, so
// "native" stays first.
VXDialogTemplate serverOptions() {
  VXDialogItem format = item(WC_COMBOBOX, "", 248, kDropList, 86, 17, 96, 57);
  format.initItems = {"native", "jpeg"};
  return dialog(
      kModal, 195, 186, "Pellora Server Options",
      {label("Transport Format:", 16, 20, 66, 8), format,
       item(WC_BUTTON, "Use Proxy Server", 250, kCheck | WS_DISABLED, 13, 42, 71, 10),
       item(WC_IPADDRESS, "", 249, WS_DISABLED, 86, 38, 93, 15),
       item(WC_BUTTON, "Orvex Options", -1, kGroup, 7, 69, 181, 84),
       label("Target Download Size", 20, 82, 72, 8),
       item(WC_EDIT, "", 232, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 96, 79, 25, 14),
       label("KB", 126, 82, 12, 8), item(WC_BUTTON, "Speed/Quality", -1, kGroup, 18, 97, 133, 49),
       item(TRACKBAR_CLASS, "", 234, WS_VISIBLE | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS, 24, 113, 121, 15),
       label("Fastest", 28, 129, 30, 8), label("Best Quality", 100, 128, 45, 8),
       item(WC_BUTTON, "OK", IDOK, kDefPush, 28, 165, 50, 14),
       item(WC_BUTTON, "Cancel", IDCANCEL, kPush, 138, 165, 50, 14)});
}

// Built from the same styles as kModal, written out.
VXDialogTemplate imagePropDialog() {
  return dialog(WS_POPUP | WS_CAPTION | WS_SYSMENU, 373, 229, "Image Properties",
                {item(WC_BUTTON, "OK", IDOK, kDefPush, 316, 208, 50, 14),
                 item(WC_BUTTON, "Preview", -1, kGroup, 222, 7, 144, 196),
                 item(WC_TABCONTROL, "", 203, WS_VISIBLE | WS_TABSTOP, 7, 7, 210, 215),
                 // Enabled: a disabled window takes no mouse input, and neither
                 // does anything inside it, so the preview control it hosts
                 // could not be dragged. The control covers it whole, so the
                 // button itself is never pressed.
                 item(WC_BUTTON, "", 223, WS_VISIBLE | BS_PUSHBUTTON, 228, 18, 132, 180)});
}

// The fixed labels use id -1. The value fields have their own ids, and some of them, such as 832
// and 833, start with text of their own.
VXDialogTemplate imagePage() {
  return dialog(
      kPage, 200, 185, "",
      {item(WC_BUTTON, "Image Information", -1, kGroup, 3, 3, 194, 108), label("Location:", 8, 14, 40, 8),
       item(WC_EDIT, "", 827, kReadOnlyEdit, 50, 12, 142, 12),
       item(WC_STATIC, "Orvex Generation ", 832, WS_VISIBLE, 8, 28, 120, 8),
       label("Compression Ratio:", 8, 40, 70, 8), item(WC_STATIC, "Unknown", 833, WS_VISIBLE, 90, 40, 100, 8),
       label("Zoom Levels:", 8, 52, 70, 8), item(WC_STATIC, "", 828, WS_VISIBLE, 90, 52, 100, 8),
       label("Dimensions", 8, 64, 70, 8), item(WC_STATIC, "", 829, WS_VISIBLE, 90, 64, 100, 8),
       item(WC_STATIC, "Bands", 61738, WS_VISIBLE, 8, 76, 70, 8),
       item(WC_STATIC, "", 61734, WS_VISIBLE, 90, 76, 100, 8),
       item(WC_STATIC, "Color Space", 61736, WS_VISIBLE, 8, 88, 70, 8),
       item(WC_STATIC, "", 61737, WS_VISIBLE, 90, 88, 100, 8),
       item(WC_BUTTON, "Current Scene", -1, kGroup, 3, 114, 194, 68), label("Level:", 8, 125, 70, 8),
       item(WC_STATIC, "", 830, WS_VISIBLE, 90, 125, 100, 8), label("Dimensions:", 8, 137, 70, 8),
       item(WC_STATIC, "", 210, WS_VISIBLE, 90, 137, 100, 8), label("Center", 8, 149, 70, 8),
       item(WC_EDIT, "", 211, kReadOnlyEdit, 90, 147, 100, 12),
       // Four numbers of up to nine characters: a line of their own.
       label("Bounds (res independent):", 8, 160, 100, 8),
       item(WC_EDIT, "", 230, kReadOnlyEdit, 8, 169, 186, 12)});
}

// A single multi-line, read-only edit that fills the page and scrolls vertically.
VXDialogTemplate metadataPage() {
  return dialog(kPage, 200, 185, "",
                {item(WC_EDIT, "", 212, WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                      3, 3, 194, 178)});
}

// Every value is a read-only edit, so its text can be selected and copied.
VXDialogTemplate geoPage() {
  return dialog(kPage, 200, 185, "",
                {item(WC_BUTTON, "Image Information", -1, kGroup, 3, 3, 194, 92),
                 label("Upper Left X", 8, 16, 70, 8),
                 item(WC_EDIT, "", 220, kReadOnlyEdit, 90, 14, 100, 12),
                 label("Upper Left Y", 8, 30, 70, 8),
                 item(WC_EDIT, "", 227, kReadOnlyEdit, 90, 28, 100, 12),
                 label("Width", 8, 44, 70, 8),
                 item(WC_EDIT, "", 221, kReadOnlyEdit, 90, 42, 100, 12),
                 label("Height", 8, 58, 70, 8),
                 item(WC_EDIT, "", 228, kReadOnlyEdit, 90, 56, 100, 12),
                 label("X Resolution", 8, 72, 70, 8),
                 item(WC_EDIT, "", 222, kReadOnlyEdit, 90, 70, 100, 12),
                 label("Y Resolution", 8, 86, 70, 8),
                 item(WC_EDIT, "", 223, kReadOnlyEdit, 90, 84, 100, 12),
                 item(WC_BUTTON, "Scene Information", -1, kGroup, 3, 100, 194, 60),
                 label("Upper Left", 8, 113, 70, 8),
                 item(WC_EDIT, "", 224, kReadOnlyEdit, 90, 111, 100, 12),
                 label("Lower Right", 8, 127, 70, 8),
                 item(WC_EDIT, "", 225, kReadOnlyEdit, 90, 125, 100, 12),
                 label("Cursor", 8, 141, 70, 8),
                 item(WC_EDIT, "", 226, kReadOnlyEdit, 90, 139, 100, 12)});
}

// WS_GROUP on the RGB button starts a group, and no later item sets it. Both auto radio buttons
// are therefore in one group, and choosing one clears the other.
VXDialogTemplate bandsPage() {
  return dialog(kPage, 200, 185, "",
                {item(WC_BUTTON, "RGB", 239, kRadio | WS_GROUP, 8, 8, 50, 10), label("Red", 20, 24, 30, 8),
                 item(WC_COMBOBOX, "", 235, kDropList, 60, 22, 80, 80), label("Green", 20, 42, 30, 8),
                 item(WC_COMBOBOX, "", 236, kDropList, 60, 40, 80, 80), label("Blue", 20, 60, 30, 8),
                 item(WC_COMBOBOX, "", 237, kDropList, 60, 58, 80, 80),
                 item(WC_BUTTON, "Grayscale", 240, kRadio, 8, 80, 60, 10), label("Gray", 20, 96, 30, 8),
                 item(WC_COMBOBOX, "", 238, kDropList, 60, 94, 80, 80),
                 item(WC_BUTTON, "Reset", 241, kPush, 60, 120, 50, 14)});
}

// Returns one top-level popup that holds every command. The '&' marks each entry's access key, and
// the separators carry id 0.
std::vector<VXMenuItem> contextMenu() {
  auto cmd = [](const char* text, unsigned id) { return VXMenuItem{text, id, MF_STRING, {}}; };
  const VXMenuItem separator{"", 0, MF_SEPARATOR, {}};
  VXMenuItem popup{"Context", 0, MF_POPUP, {}};
  popup.popup = {cmd("&Pan", kCmdPan),
                 cmd("Zoom &In", kCmdZoomIn),
                 cmd("Zoom &Out", kCmdZoomOut),
                 cmd("&Measure", kCmdMeasure),
                 cmd("&Continuous Zoom", kCmdContinuousZoom),
                 separator,
                 cmd("&Fit Image To Frame", kCmdFitImage),
                 cmd("&View Full Screen", kCmdFullScreen),
                 cmd("&Refresh", kCmdRefresh),
                 separator,
                 cmd("&Clear Measured Segments", kCmdClearMeasurements),
                 cmd("Show Coordinate &Information", kCmdCoordinateInfo),
                 cmd("C&oordinate Options...", kCmdCoordinateOptions),
                 separator,
                 cmd("&Print...", kCmdPrint),
                 cmd("Save &As...", kCmdSaveAs),
                 separator,
                 cmd("Image Proper&ties...", kCmdImageProperties),
                 cmd("P&ellora Server Options...", kCmdServerOptions),
                 cmd("&About Pellora View...", kCmdAbout),
                 cmd("&Help", kCmdHelp)};
  return {popup};
}

// Ten 13 x 13 cells on a light gray ground, one more ground row below.
// Cells 2, 7 and 8 are not used by any button and stay empty.
using Cell = std::array<const char*, kToolbarCell>;
// A cell of background only, 13 rows of 13 characters.
const Cell kEmpty = {".............", ".............", ".............", ".............", ".............",
                     ".............", ".............", ".............", ".............", ".............",
                     ".............", ".............", "............."};
// The cells appear left to right in the bitmap in this order. For example, cell 3 takes characters
// 39 to 51 of each row.
const Cell kCells[kToolbarCells] = {
    // 0: magnifier with plus
    {"...kkkk......", "..k....k.....", ".k..ww..k....", "k...ww...k...", "k.wwwwww.k...", "k.wwwwww.k...",
     "k...ww...k...", ".k..ww..k....", "..k....kk....", "...kkkk.kk...", ".........kk..", "..........kk.",
     "...........k."},
    // 1: magnifier with minus
    {"...kkkk......", "..k....k.....", ".k......k....", "k........k...", "k.wwwwww.k...", "k.wwwwww.k...",
     "k........k...", ".k......k....", "..k....kk....", "...kkkk.kk...", ".........kk..", "..........kk.",
     "...........k."},
    kEmpty,
    // 3: hand
    {".....kk......", "...kkwwkk....", "..kwwkwwkk...", "..kwwkwwkwk..", "...kwkwwkwk..", "...kwkwwkwk.k",
     ".kk.kwwwwwkkk", ".kwkkwwwwwwwk", "..kwwwwwwwwk.", "...kwwwwwwwk.", "....kwwwwwk..", ".....kwwwwk..",
     ".....kkkkkk.."},
    // 4: house
    {"......k......", ".....kkk.....", "....kwwwk....", "...kwwwwwk...", "..kwwwwwwwk..", ".kkkkkkkkkkk.",
     "..kwwwwwwwk..", "..kwkkwwwwk..", "..kwkkwkkwk..", "..kwwwwkkwk..", "..kwwwwkkwk..", "..kwwwwkkwk..",
     "..kkkkkkkkk.."},
    // 5: sheet with lines
    {"..kkkkkkk....", "..kwwwwwkk...", "..kwwwwwkwk..", "..kwkkkwkkkk.", "..kwwwwwwwwk.", "..kwkkkkkkwk.",
     "..kwwwwwwwwk.", "..kwkkkkkkwk.", "..kwwwwwwwwk.", "..kwkkkkkkwk.", "..kwwwwwwwwk.", "..kwwwwwwwwk.",
     "..kkkkkkkkkk."},
    // 6: a '?' sign
    {"....bbbbb....", "...bb...bb...", "...bb...bb...", "........bb...", ".......bb....", "......bb.....",
     ".....bb......", ".....bb......", ".....bb......", ".............", ".....bb......", ".....bb......",
     "............."},
    kEmpty,
    kEmpty,
    // 9: measuring line with end marks
    {".............", "k...........k", "k...........k", "k...........k", "k...........k", "k...........k",
     "krrrrrrrrrrrk", "k...........k", "k...........k", "k...........k", "k...........k", "k...........k",
     "............."}};

// Each bitmap row joins row y of all ten cells, 10 × 13 = 130 characters.
VXWinImage toolbarPicture() {
  // The vector is sized to the full bitmap height, so the extra row at index kToolbarCell exists
  // before it is filled.
  std::vector<std::string> rows(kToolbarBitmapHeight);
  for (int y = 0; y < kToolbarCell; ++y)
    for (const Cell& c : kCells) rows[static_cast<size_t>(y)] += c[static_cast<size_t>(y)];
  // The bottom row is background only, kToolbarBitmapWidth characters long.
  rows[kToolbarCell] = std::string(kToolbarBitmapWidth, '.');
  // Every character used in the cells has an entry in this palette.
  return VXWinResources::bitmapFromAscii(
      rows, {{'.', 0xC0C0C0u}, {'k', 0x000000u}, {'w', 0xFFFFFFu}, {'b', 0x0000A0u}, {'r', 0xC00000u}});
}

// Pairs a string-table id with its text.
struct StringEntry {
  unsigned id;
  const char* text;
};
// Entries with %s and %d are format strings, and callers fill them in that order. For example,
// kSaveAsSourceFailedMessage takes four strings: the file, the image, the reason and the status.
const StringEntry kStrings[] = {
    {kTipZoomIn, "Zoom in"},
    {kTipZoomOut, "Zoom out"},
    {kTipPan, "Pan"},
    {kTipFitFrame, "Fit frame"},
    {kTipImageProperties, "Image properties"},
    {kTipMeasure, "Measure"},
    {kTipHelp, "Help"},
    {kTipMagnification, "Magnification"},
    {kTabImageAndRegion, "Image and Region"},
    {kTabMetadata, "Metadata"},
    {kTabGeoInfo, "Geo Info"},
    {kDownloadSizeMessage, "Sorry, the download size must be greater than or equal to zero."},
    {kTabBands, "Bands"},
    {kBandNameFormat, "Band %d"},
    {kDownloadSizeLimitMessage, "Sorry, the download size must be less than 4194304 KB."},
    {kSaveAsFailedMessage, "The view could not be saved: %s (status %s)."},
    {kPrintFailedMessage, "The view could not be printed: %s (status %s)."},
    {kSaveAsFileFailedMessage, "Could not save %s: %s (status %s)."},
    {kPrintFileFailedMessage, "Could not print to %s: %s (status %s)."},
    {kSaveAsSourceFailedMessage,
     "Could not save %s: the image shown, %s, could not be read: %s (status %s)."},
};

}  // namespace

// Adds the strings first, then the dialogs, the menu and the bitmap. Each template is built anew
// on every call.
void addDialogResources(HINSTANCE module) {
  for (const auto& s : kStrings) VXWinResources::addString(module, s.id, s.text);
  VXWinResources::addDialog(module, kAboutDialog, aboutDialog());
  VXWinResources::addDialog(module, kFeedbackPaneDialog, feedbackPane());
  VXWinResources::addDialog(module, kMeasurePrefsDialog, measurePrefs());
  VXWinResources::addDialog(module, kServerOptionsDialog, serverOptions());
  VXWinResources::addDialog(module, kImagePropDialog, imagePropDialog());
  VXWinResources::addDialog(module, kImagePageDialog, imagePage());
  VXWinResources::addDialog(module, kMetadataPageDialog, metadataPage());
  VXWinResources::addDialog(module, kGeoPageDialog, geoPage());
  VXWinResources::addDialog(module, kBandsPageDialog, bandsPage());
  VXWinResources::addMenu(module, kContextMenu, contextMenu());
  VXWinResources::addBitmap(module, kToolbarBitmap, toolbarPicture());
}

}  // namespace Vantrel::res
