#pragma once

// Whether the plug-in embedded in a site window opened its image, learnt as
// a person learns it: while no image is open the context menu offers only
// About and Help, and the About box shows the status of the last failure.
// The menu and the box are answered by a UI script installed for the call
// only, so nothing shows on a display and the view is left as it was. A
// module that shows no such menu (another plug-in) leaves the outcome
// unknown.

#include <string>

#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

class VXOpenProbe {
 public:
  enum class Outcome { Unknown, Opened, Failed };
  struct Result {
    Outcome outcome = Outcome::Unknown;
    // What the About box's status field shows ("0x" and hexadecimal digits;
    // "" for none); read only when the open failed.
    std::string aboutStatus;
  };

  // Runs on the thread that owns the windows, once the page is idle (the
  // plug-in opens its image on its first window call or its first draw).
  static Result probe(HWND site);

  // The status the About box of the control in `site` shows, asked without
  // opening it (a host that asks at every idle must not open windows under
  // a person's hands), and, when words is given, the words of its specific
  // cause (empty when the control named none); false when the control does
  // not answer.
  static bool aboutStatus(HWND site, int32_t* status, std::string* words = nullptr);
  // Asked the same way: the failure of the view's own reads that stands
  // now (0 while it is whole; a failed Save As or Print is none) and the
  // reader's words for it; false when the control does not answer.
  static bool viewFailure(HWND site, int32_t* status, std::string* words);

  // The status the About text shows; false when it shows none or is not
  // one ("0x" and one to eight hexadecimal digits).
  static bool parseAboutStatus(const std::string& shown, int32_t* status);
};

}  // namespace Vantrel::win
