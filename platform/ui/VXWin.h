#pragma once

// The window system stand-in in one include: window manager, GDI raster and
// the desktop. Code written against it says `using namespace Vantrel::win;`.

#include "platform/ui/VXWinControls.h"
#include "platform/ui/VXWinDesktop.h"
#include "platform/ui/VXWinDialogs.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinRegistry.h"
#include "platform/ui/VXWinResources.h"
#include "platform/ui/VXWinTypes.h"
#include "platform/ui/VXWinUser.h"
