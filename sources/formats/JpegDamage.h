#pragma once

namespace Vantrel {

// libjpeg only warns where a JPEG stream's data ends early or is corrupt,
// and carries on with samples that are not the file's: zero coefficients
// for what it could not decode, the rows after a cut, or codes read out of
// step. One list of those warnings serves every reader that decodes JPEG
// data (the JPEG reader, which sees libjpeg's message codes; the TIFF
// reader's JPEG blocks and the 12-bit decoder, which see only the text
// that libtiff and GDAL pass on). Warnings that change no sample (a JFIF
// revision, an unknown Adobe transform, a bad ICC marker, a progression
// that refines what it never began) are not in it.

// Whether libjpeg's warning msgCode marks damage. marker is the marker
// named by an "extraneous bytes before marker" warning (its second
// parameter). Such bytes left after a scan's data mean that the scan's
// codes ended before the bytes written for them, so the codes decoded are
// not the ones written (zeroed bytes read as valid codes, say): damage
// before any marker once a scan was read (afterScan), and always before a
// restart marker or the end of image, which only ever follow scan data.
// Bytes between the markers of the header change no sample.
bool isJpegDamageWarning(int msgCode, int marker, bool afterScan);

// The same for libjpeg's formatted text (found anywhere in text, which
// may carry a prefix of its passer's): extraneous bytes count before a
// restart marker or the end of image only, as the text does not tell
// whether a scan came before, and not at all without countExtraneous.
bool isJpegDamageText(const char* text, bool countExtraneous = true);

}  // namespace Vantrel
