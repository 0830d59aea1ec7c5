// vx-host: embeds a plug-in module as a browser would, on a page that fills
// the desktop, and shows the desktop in an X window; or, with --capture and
// no display needed, writes the desktop as PNG once everything is idle.
// The usage below (--help) explains each option. Once the page is idle the
// host asks the plug-in, as a person would, whether it opened its source;
// when it did not, the status its About box shows is told on standard
// error, and a capture exits with 1.
//
// With --activex the module is used as a control: the parameter
// "classid={...}" names the class, or a --page address whose scheme has a
// protocol handler registered by the module's DllRegisterServer is opened
// through that handler.
//
// --input (capture only) feeds pointer and key input before the capture,
// the same way the X presenter feeds what X reports: actions separated by
// ';', each "drag:X1,Y1,X2,Y2,STEPS", "click:X,Y", "move:X,Y" (pointer
// motion with no button from where the pointer is to X,Y, in a few steps as
// a hand moves it: the first move into a window only enters it, the next
// ones update the coordinate read-out) or "key:NAME" with
// NAME one of KP_Add, KP_Subtract, Left, Right, Up, Down, Escape; or, as the
// last action, "menu:X,Y": a right click whose popup menu stays open for the
// capture (the desktop once idle with the menu shown; then it is dismissed).
// The capture fails when that click opens no menu.

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/VXParsedUrl.h"
#include "foundation/base/VXStatusText.h"
#include "platform/VXPlatformReplacement.h"
#include "platform/ui/VXActiveXHost.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXNpapiHost.h"
#include "platform/ui/VXWin.h"
#include "tools/VXToolProcess.h"
#include "tools/vx-host/VXOpenProbe.h"
#include "tools/vx-host/VXX11Presenter.h"

using namespace Vantrel::win;

namespace {

const char kDefaultPage[] = "http://localhost/page.html";

struct Options {
  bool activex = false;
  int width = 800;
  int height = 600;
  std::string page = kDefaultPage;
  std::string module;
  std::string type;
  std::string registry;
  std::string capture;
  std::string input;
  bool reportIdle = false;
  std::vector<std::pair<std::string, std::string>> params;
};

const char kSynopsis[] =
    "usage: vx-host [OPTION...] [NAME=VALUE...]   (options and parameters in any order)\n";

// One line for each option; the MIME types are those of the plug-in
// module's version block.
const char kHelp[] =
    "Embeds a plug-in module on a page as a browser would: in an X window ($DISPLAY), or headless.\n"
    "  --module PATH      the plug-in module, e.g. build/plugin/nppelview.so\n"
    "  --type MIME        the MIME type the page embeds, which picks the module without --module:\n"
    "                     the first in $VX_PLUGIN_PATH (folders, ':') listing it (default: type=,\n"
    "                     else the module's first type); the plug-in takes the image's from type=\n"
    "  --size WxH         size of the page and the desktop, 1 to 8192 each (default 800x600)\n"
    "  --page URL         the page's address, which a relative src is resolved against\n"
    "                     (default http://localhost/page.html)\n"
    "  --capture OUT.png  no window: write the page as PNG once it is idle, and exit\n"
    "  --input ACTIONS    with --capture: input fed before the capture (ACTIONS below)\n"
    "  --report-idle      print \"idle\" on standard output whenever the page goes idle\n"
    "  --registry DIR     folder of the per-user settings (default: $VX_REGISTRY_DIR, else\n"
    "                     ~/.local/share/vantrel/registry; with --capture, an empty one)\n"
    "  --activex          embed the module as an ActiveX control: classid={...} names the class,\n"
    "                     or --page is opened through the protocol handler it registers\n"
    "  -h, --help         print this help and exit\n"
    "MIME types of the plug-in: image/x-orvex-image, image/jpeg2000, image/x-orxlet-image,\n"
    "  image/jpip-stream, image/jpp-stream, image/jpt-stream\n"
    "ACTIONS, separated by ';' (page pixels): click:X,Y  drag:X1,Y1,X2,Y2,STEPS  move:X,Y\n"
    "  key:NAME (KP_Add, KP_Subtract, Left, Right, Up, Down, Escape); last, menu:X,Y captures\n"
    "  the menu a right click there opens\n"
    "Parameters, the page's embedding parameters:\n"
    "  src=URL            the image: file:///path/earth.rz4, http(s)://..., jpip://host:port/...,\n"
    "                     orxlet://host/cat/img (also ContentURL=, imgSource=); a name without a\n"
    "                     scheme is resolved against --page, so a local file is file:///path\n"
    "  type=MIME          the image's type, one of the MIME types above (else its name's\n"
    "                     extension tells it)\n"
    "  toolLocation=SIDE  the toolbar's side: top (default), left, bottom or right\n"
    "  helpURL=URL        the page the Help command opens\n"
    "The viewer opens wavelet files (.rz2 .rz3 .rz4 .orx), JPEG 2000 files (.jp2 .jpx .jpf .j2k\n"
    ".jpc), Orxlet and JPIP streams and image-server imagelets; no TIFF, JPEG, PNG or BMP file.\n"
    "When it does not open its source, the status its About box shows is told on standard error,\n"
    "as is a view not whole: its data did not come, or part of it could not be read.\n"
    "Exit status: 0; 1 when the module cannot be loaded, there is no display, or a capture\n"
    "cannot be written or shows a source the plug-in did not open or a view not whole; 2 for\n"
    "a wrong command.\n";

int usage(const char* why) {
  std::fprintf(stderr, "vx-host: %s\n%s(vx-host --help explains each option)\n", why, kSynopsis);
  return 2;
}

bool parse(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (a == "--activex") {
      o->activex = true;
    } else if (a == "--size") {
      std::string v;
      if (!value(&v) || std::sscanf(v.c_str(), "%dx%d", &o->width, &o->height) != 2 || o->width < 1 ||
          o->height < 1 || o->width > 8192 || o->height > 8192) {
        *error = "--size takes WxH (1 to 8192 each)";
        return false;
      }
    } else if (a == "--page") {
      if (!value(&o->page)) return false;
    } else if (a == "--module") {
      if (!value(&o->module)) return false;
    } else if (a == "--type") {
      if (!value(&o->type)) return false;
    } else if (a == "--registry") {
      if (!value(&o->registry)) return false;
    } else if (a == "--capture") {
      if (!value(&o->capture)) return false;
    } else if (a == "--input") {
      if (!value(&o->input)) return false;
    } else if (a == "--report-idle") {
      o->reportIdle = true;
    } else if (a.rfind("--", 0) == 0) {
      *error = "unknown option " + a;
      return false;
    } else {
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "parameters are name=value: " + a;
        return false;
      }
      o->params.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
  }
  // In a window the input comes from the person at it.
  if (!o->input.empty() && o->capture.empty()) {
    *error = "--input needs --capture";
    return false;
  }
  if (o->type.empty()) {
    for (auto& [n, v] : o->params) {
      if (n == "type") o->type = v;
    }
  }
  return true;
}

// Without --module: the first module in $VX_PLUGIN_PATH (folders separated
// by ':') whose version block lists the type.
std::string findModule(const std::string& type) {
  const char* path = std::getenv("VX_PLUGIN_PATH");
  if (!path || type.empty()) return "";
  std::vector<std::string> candidates;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        candidates.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return VXNpapiHost::chooseModule(candidates, type);
}

// Pointer moves of a "move:" action.
constexpr int kMoveSteps = 4;

// Feeds the actions; `menuShot` gets the picture of a "menu:" action. On
// failure `why` says what went wrong.
bool feedInput(VXHeadlessHost& host, const std::string& actions, VXWinImage* menuShot, std::string* why) {
  std::stringstream in(actions);
  std::string action;
  bool menuTaken = false;
  while (std::getline(in, action, ';')) {
    *why = "the page did not settle";
    if (menuTaken) {
      *why = "nothing may follow a menu action";
      return false;
    }
    int x1, y1, x2, y2, steps;
    char name[32];
    if (std::sscanf(action.c_str(), "menu:%d,%d", &x1, &y1) == 2) {
      bool opened = false;
      host.script().menuChooser = [&](const std::vector<VXMenuEntry>&) -> UINT {
        // As on a display, what the click left to paint is painted while
        // the menu is open.
        opened = true;
        if (host.pumpUntilIdle()) {
          *menuShot = host.captureDesktop();
          menuTaken = true;
        }
        return 0;  // dismissed
      };
      host.click(VXWinInput::kRight, x1, y1);
      const bool settled = host.pumpUntilIdle();
      host.script().menuChooser = nullptr;
      if (!opened) *why = "a menu action opened no menu";
      if (!settled || !menuTaken) return false;
      continue;
    }
    if (std::sscanf(action.c_str(), "drag:%d,%d,%d,%d,%d", &x1, &y1, &x2, &y2, &steps) == 5 && steps > 0 &&
        steps < 1000) {
      host.drag(VXWinInput::kLeft, POINT{x1, y1}, POINT{x2, y2}, steps);
    } else if (std::sscanf(action.c_str(), "click:%d,%d", &x1, &y1) == 2) {
      host.click(VXWinInput::kLeft, x1, y1);
    } else if (std::sscanf(action.c_str(), "move:%d,%d", &x1, &y1) == 2) {
      POINT from{x1, y1};
      (void)GetCursorPos(&from);  // the headless desktop always knows its pointer
      for (int i = 1; i <= kMoveSteps; ++i) {
        host.mouseMove(from.x + (x1 - from.x) * i / kMoveSteps, from.y + (y1 - from.y) * i / kMoveSteps);
        if (!host.pumpUntilIdle()) return false;
      }
    } else if (std::sscanf(action.c_str(), "key:%31s", name) == 1) {
      const std::string k = name;
      const UINT vk = k == "KP_Add"        ? VK_ADD
                      : k == "KP_Subtract" ? VK_SUBTRACT
                      : k == "Left"        ? VK_LEFT
                      : k == "Right"       ? VK_RIGHT
                      : k == "Up"          ? VK_UP
                      : k == "Down"        ? VK_DOWN
                      : k == "Escape"      ? VK_ESCAPE
                                           : 0;
      if (!vk) {
        *why = "unknown key " + k;
        return false;
      }
      host.pressKey(vk);
    } else {
      *why = "unknown input action " + action;
      return false;
    }
    if (!host.pumpUntilIdle()) return false;
  }
  return true;
}

// The source the page gives the plug-in, for messages ("" when none).
std::string sourceOf(const Options& o) {
  for (auto& [n, v] : o.params) {
    if (strcasecmp(n.c_str(), "src") == 0 || strcasecmp(n.c_str(), "ContentURL") == 0 ||
        strcasecmp(n.c_str(), "imgSource") == 0)
      return v;
  }
  return "";
}

// The words of a status the About box shows: a server's error reply with
// its status and the address it answered for (without a user name or
// password it holds).
std::string statusWords(int32_t status, const std::string& source) {
  if (Vantrel::httpStatusOf(status) == 0) return Vantrel::statusText(status);
  Vantrel::VXParsedUrl plain(source.c_str());
  plain.setUser(std::string());
  plain.setPassword(std::string());
  return Vantrel::httpReplyText(status, plain.composePlain());
}

// The About box's status in hexadecimal as it shows it, and the decimal the
// documents use for the library's own codes (a transfer result is an
// HRESULT, known by its hex).
std::string statusNumber(int32_t status) {
  char number[32] = "";
  std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(status));
  if (status > 0) std::snprintf(number + std::strlen(number), 16, " (%d)", int(status));
  return number;
}

// What has been told of an open view's failures: each kind once, and that
// it is whole again.
struct ViewReport {
  std::vector<int32_t> told;
  bool failing = false;
};

// Asks the plug-in in `site`, once it opened its source, whether its view
// is not whole: its data did not come (a network source whose server
// fails, or left out what it was asked for), or part of it could not be
// read (a damaged file, one replaced on disk), in the reader's words where
// it has them. Each failure is told once on standard error, and the view's
// end of it once it is whole again. False while the view is not whole.
bool reportView(HWND site, const Options& o, ViewReport& report) {
  int32_t status = 0;
  std::string words;
  if (!VXOpenProbe::viewFailure(site, &status, &words)) return true;
  const bool failing = status != 0;
  const std::string source = sourceOf(o);
  if (failing && std::find(report.told.begin(), report.told.end(), status) == report.told.end()) {
    report.told.push_back(status);
    if (Vantrel::isTransferFailure(status))
      std::fprintf(stderr, "vx-host: the view of %s is not whole, its data did not come: status %s: %s\n",
                   source.c_str(), statusNumber(status).c_str(), statusWords(status, source).c_str());
    else if (!words.empty())
      std::fprintf(stderr,
                   "vx-host: the view of %s is not whole, part of it could not be read: %s (status %s)\n",
                   source.c_str(), words.c_str(), statusNumber(status).c_str());
    else
      std::fprintf(stderr,
                   "vx-host: the view of %s is not whole, part of it could not be read: status %s: %s\n",
                   source.c_str(), statusNumber(status).c_str(), statusWords(status, source).c_str());
  } else if (!failing && report.failing) {
    std::fprintf(stderr, "vx-host: the view of %s is whole again\n", source.c_str());
  }
  report.failing = failing;
  return !failing;
}

// Asks the plug-in in `site` whether it opened its source and, when it did
// not, says so on standard error with the status its About box shows.
// False only for a source known not to be open.
bool reportOpen(HWND site, const Options& o) {
  const VXOpenProbe::Result r = VXOpenProbe::probe(site);
  if (r.outcome != VXOpenProbe::Outcome::Failed) return true;
  const std::string source = sourceOf(o);
  // Said once: the words of a missing source say it has none.
  const std::string what = source.empty() ? "its source" : source;
  int32_t status = 0;
  if (!VXOpenProbe::parseAboutStatus(r.aboutStatus, &status)) {
    std::fprintf(stderr, "vx-host: the plug-in did not open %s; its About box shows no status\n",
                 source.empty() ? "its source (no src= parameter)" : source.c_str());
    return false;
  }

  // The control's own words for the cause come first, the status after
  // them: the status's text lists every cause it stands for.
  std::string words;
  int32_t asked = 0;
  if (!VXOpenProbe::aboutStatus(site, &asked, &words) || asked != status) words.clear();
  const Vantrel::VXParsedUrl url(source.c_str());
  if (!words.empty())
    std::fprintf(stderr, "vx-host: the plug-in did not open %s: %s (status %s)\n", what.c_str(),
                 words.c_str(), statusNumber(status).c_str());
  else
    std::fprintf(stderr, "vx-host: the plug-in did not open %s: status %s: %s\n",
                 source.empty() ? "its source (no src= parameter)" : source.c_str(),
                 statusNumber(status).c_str(), statusWords(status, source).c_str());
  const bool localFile = strcasecmp(url.scheme().c_str(), "file") == 0;
  // Only an address with "//" has a host; "localhost" is this machine.
  const bool hasHost = localFile && url.schemeSeparator() == "://" && !url.host().empty() &&
                       strcasecmp(url.host().c_str(), "localhost") != 0;
  // A local file named without its scheme is an address on the page's
  // server to the plug-in, whose failure (a connection refused) does not
  // say why.
  std::error_code ec;
  if (!source.empty() && url.scheme().empty() && o.page == kDefaultPage &&
      std::filesystem::exists(source, ec)) {
    const std::string absolute = std::filesystem::absolute(source, ec).lexically_normal().string();
    std::fprintf(stderr,
                 "vx-host: %s is resolved against the page (%s); for a local file give src=file://%s\n",
                 source.c_str(), kDefaultPage, absolute.c_str());
  }
  // A file URL of two slashes takes what follows them for a host; one with
  // fewer names no host, and no absolute path either.
  if (hasHost) {
    std::fprintf(stderr,
                 "vx-host: %s names the host %s, read as a network share; a local file's URL has no host: "
                 "file:///absolute/path (three slashes)\n",
                 source.c_str(), url.host().c_str());
  } else if (localFile && url.schemeSeparator() != "://") {
    std::fprintf(stderr,
                 "vx-host: %s is no local file's URL, which is file:///absolute/path (three slashes)\n",
                 source.c_str());
  }
  // The control refuses a local file that a page from the web names (its
  // words say so), and keeps 3050 for it.
  if (o.activex && localFile && status == Vantrel::VX_ERR_URL_NOT_FILE &&
      strcasecmp(Vantrel::VXParsedUrl(o.page.c_str()).scheme().c_str(), "file") != 0) {
    std::fprintf(stderr, "vx-host: the page is %s: give a file:// --page\n", o.page.c_str());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The module's Save As and the capture write files: a file-size limit is
  // a failed write they report, not the end of the browser.
  if (!Vantrel::tools::ignoreFileSizeSignal()) std::fprintf(stderr, "vx-host: cannot ignore SIGXFSZ\n");
  // What the module's decodes free stays for its next piece, as in
  // vx-scene (README); refused, views are slower, not wrong.
  (void)Vantrel::tools::keepFreedMemory();
  Options o;
  std::string error;
  if (Vantrel::tools::printHelpIfAsked(argc, argv, kSynopsis, kHelp)) return 0;
  if (!parse(argc, argv, &o, &error)) return usage(error.c_str());
  if (o.module.empty()) o.module = findModule(o.type);
  if (o.module.empty()) return usage("no module: give --module, or --type with VX_PLUGIN_PATH");
  if (o.type.empty()) {
    std::string types;
    if (VXNpapiHost::readVersionBlock(o.module, &types, nullptr)) o.type = types.substr(0, types.find('|'));
  }
  const bool capture = !o.capture.empty();
  std::unique_ptr<VXHeadlessHost> headless;
  if (capture) {
    headless = std::make_unique<VXHeadlessHost>(o.width, o.height);
  } else {
    VXWinDesktop::setSize(o.width, o.height);
  }
  // A browser keeps its settings per user; so does this host, in a folder.
  // A capture starts from an empty registry unless given one.
  const std::string regDir = o.registry.empty() ? VXWinRegistry::defaultFolder() : o.registry;
  if ((!capture || !o.registry.empty()) && !VXWinRegistry::useFolder(regDir, &error))
    std::fprintf(stderr, "vx-host: %s\n", error.c_str());

  // On a display the window is mapped and the page shown before the module
  // opens its image: a remote file is downloaded inside the first window
  // call, which can take many seconds.
  VXX11Presenter presenter;
  if (!capture) {
    if (!presenter.open(nullptr, &error)) {
      std::fprintf(stderr, "vx-host: %s (use --capture without a display)\n", error.c_str());
      return 1;
    }
  }

  VXNpapiHost host;
  VXActiveXHost control;
  const RECT pageRect{0, 0, o.width, o.height};
  std::function<void(int, int)> resizeEmbedded;
  // A page the module or control was not embedded in shows no plug-in: a
  // failure the exit status tells, as a source it could not open.
  bool embedFailed = false;
  if (o.activex) {
    if (const HRESULT loaded = control.load(o.module); FAILED(loaded)) {
      std::fprintf(stderr, "vx-host: cannot load %s as a control module: %s (0x%08x)\n", o.module.c_str(),
                   control.loadFailure().c_str(), static_cast<unsigned>(loaded));
      return 1;
    }
    (void)control.registerServer();  // a module without registration entries still embeds by class id
    control.setPage(o.page, pageRect);
    if (!capture) presenter.showNow();
    std::string classid;
    for (auto& [n, v] : o.params) {
      if (n == "classid") classid = v;
    }
    CLSID clsid;
    HRESULT hr = E_FAIL;
    if (!classid.empty() && guidFromString(classid, &clsid)) {
      hr = control.create(clsid);
      if (SUCCEEDED(hr)) hr = control.embed(o.params, pageRect);
    } else {
      hr = control.navigate(o.page, pageRect);
    }
    if (FAILED(hr)) {
      std::fprintf(stderr, "vx-host: the control could not be embedded (0x%08x)%s\n",
                   static_cast<unsigned>(hr),
                   classid.empty() ? ": give its classid= parameter, or a --page that embeds it" : "");
      embedFailed = true;
    }
    resizeEmbedded = [&](int w, int h) {
      SetWindowPos(control.pageWindow(), nullptr, 0, 0, w, h, SWP_NOZORDER);
      (void)control.resize(w, h);  // a refusal leaves the old size, which is still shown
    };
  } else {
    const NPError loaded = host.load(o.module);
    if (loaded != NPERR_NO_ERROR) {
      // The loader's reason first, as vx-regsvr gives it; the module's
      // error after it.
      std::fprintf(stderr, "vx-host: cannot load %s: %s (error %d)\n", o.module.c_str(),
                   host.loadFailure().c_str(), loaded);
      return 1;
    }
    host.setPage(o.page, pageRect);
    if (!capture) presenter.showNow();
    const NPError embedded = host.embed(o.type, o.params, pageRect);
    if (embedded != NPERR_NO_ERROR) {
      std::fprintf(stderr, "vx-host: the module refused the page (error %d)\n", embedded);
      embedFailed = true;
    }
    resizeEmbedded = [&](int w, int h) {
      SetWindowPos(host.pageWindow(), nullptr, 0, 0, w, h, SWP_NOZORDER);
      (void)host.resize(w, h);  // a refusal leaves the old size, which is still shown
    };
  }

  if (capture) {
    VXWinImage menuShot;
    std::string why = "the page did not settle";
    bool ok =
        headless->pumpUntilIdle() && (o.input.empty() || feedInput(*headless, o.input, &menuShot, &why));
    if (!ok) std::fprintf(stderr, "vx-host: %s\n", why.c_str());
    if (o.reportIdle) std::printf("idle\n");
    if (int error = 0;
        !writePng(menuShot.pixels.empty() ? headless->captureDesktop() : menuShot, o.capture, &error)) {
      std::fprintf(stderr, "vx-host: cannot write %s: %s\n", o.capture.c_str(),
                   error != 0 ? Vantrel::platformWriteErrorText(error).c_str() : "the desktop has no pixels");
      ok = false;
    }
    // Asked after the capture, which shows the page as it was left: a
    // source not opened, or a view not whole, fails it.
    const HWND site = o.activex ? control.siteWindow() : host.siteWindow();
    ViewReport view;
    if (embedFailed || !reportOpen(site, o) || !reportView(site, o, view)) ok = false;
    (void)host.destroy();  // the capture is written; teardown errors change nothing
    control.release();
    return ok ? 0 : 1;
  }

  bool asked = false;
  bool opened = false;
  ViewReport view;
  const int code = presenter.run(resizeEmbedded, [&] {
    const HWND site = o.activex ? control.siteWindow() : host.siteWindow();
    // Once, when the page first settles: the plug-in has tried its source.
    if (!asked) {
      asked = true;
      opened = reportOpen(site, o);  // told on standard error
    }
    // Whenever it settles: a view whose data stop coming, or come again,
    // or part of which cannot be read.
    if (opened) (void)reportView(site, o, view);  // told on standard error
    if (o.reportIdle) {
      std::printf("idle\n");
      std::fflush(stdout);
    }
  });
  (void)host.destroy();  // on the way out; nothing to report to
  control.release();
  return embedFailed && code == 0 ? 1 : code;
}
