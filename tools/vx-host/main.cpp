// vx-host: embeds a plug-in module as a browser would, on a page that fills
// the desktop, and shows the desktop in an X window; or, with --capture and
// no display needed, writes the desktop as PNG once everything is idle.
//
//   vx-host [--activex] [--size WxH] [--page URL] [--module PATH]
//           [--type MIME] [--registry DIR] [--capture OUT.png]
//           [--input ACTIONS] [--report-idle] name=value ...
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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/VXPlatformReplacement.h"
#include "platform/ui/VXActiveXHost.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXNpapiHost.h"
#include "platform/ui/VXWin.h"
#include "tools/VXToolProcess.h"
#include "tools/vx-host/VXX11Presenter.h"

using namespace Vantrel::win;

namespace {

struct Options {
  bool activex = false;
  int width = 800;
  int height = 600;
  std::string page = "http://localhost/page.html";
  std::string module;
  std::string type;
  std::string registry;
  std::string capture;
  std::string input;
  bool reportIdle = false;
  std::vector<std::pair<std::string, std::string>> params;
};

int usage(const char* why) {
  std::fprintf(stderr, "vx-host: %s\n", why);
  std::fprintf(stderr,
               "usage: vx-host [--activex] [--size WxH] [--page URL] [--module PATH] [--type MIME]\n"
               "               [--registry DIR] [--capture OUT.png] [--input ACTIONS] [--report-idle] "
               "name=value ...\n");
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
  if (o.activex) {
    if (FAILED(control.load(o.module))) {
      std::fprintf(stderr, "vx-host: cannot load %s as a control module\n", o.module.c_str());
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
      std::fprintf(stderr, "vx-host: the control could not be embedded (0x%08x)\n",
                   static_cast<unsigned>(hr));
    }
    resizeEmbedded = [&](int w, int h) {
      SetWindowPos(control.pageWindow(), nullptr, 0, 0, w, h, SWP_NOZORDER);
      (void)control.resize(w, h);  // a refusal leaves the old size, which is still shown
    };
  } else {
    const NPError loaded = host.load(o.module);
    if (loaded != NPERR_NO_ERROR) {
      std::fprintf(stderr, "vx-host: cannot load %s (error %d)\n", o.module.c_str(), loaded);
      return 1;
    }
    host.setPage(o.page, pageRect);
    if (!capture) presenter.showNow();
    const NPError embedded = host.embed(o.type, o.params, pageRect);
    if (embedded != NPERR_NO_ERROR) {
      std::fprintf(stderr, "vx-host: the module refused the page (error %d)\n", embedded);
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
    (void)host.destroy();  // the capture is written; teardown errors change nothing
    control.release();
    return ok ? 0 : 1;
  }

  const int code = presenter.run(resizeEmbedded, [&] {
    if (o.reportIdle) {
      std::printf("idle\n");
      std::fflush(stdout);
    }
  });
  (void)host.destroy();  // on the way out; nothing to report to
  control.release();
  return code;
}
