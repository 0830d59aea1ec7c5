#pragma once

#include <string>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// What a status code means, as one line of English for command-line tools
// and logs ("success" for 0, "unknown status" for a code outside the
// table). The text never replaces the number: callers print both.
const char* statusText(VXStatus status);

// The phrase HTTP gives a reply status ("Not Found" for 404), or "" for a
// status it names none for.
const char* httpReasonPhrase(int httpStatus);

// A server's error reply (a status httpStatusOf reads) in words, with the
// address it answered for: "the server answered 404 Not Found for
// http://host/nope.tif: it has no file at that address". Any other status
// gives its statusText.
std::string httpReplyText(VXStatus status, const std::string& url);

// Why a file could not be written, for a person: the words for the errno
// the system reported when there is one (platformWriteErrorText), else the
// status's text. Shown beside the status, never in its place.
std::string writeFailureText(int systemError, VXStatus status);

}  // namespace Vantrel
