/*
 * Translates container codes to the image model's codes through small constant tables and switch
 * statements; every function answers 0 (or false) for a code it does not list.
 */
#include "rz3/container/RZ3CodeMaps.h"

namespace Vantrel::RZ3CodeMaps {

namespace {
struct Pair {
  uint32_t from;
  uint32_t to;
};

constexpr Pair kSampleFromBits[] = {{7, 6},   {8, 5},  {15, 8},  {16, 7},  {24, 13},
                                    {31, 10}, {32, 9}, {48, 14}, {63, 12}, {64, 11}};

// Colour codes: a base code plus 64 adds straight alpha, plus 128 alpha with
// premultiplied colour; code 4 is a second spelling of YIQ with alpha.
constexpr Pair kColorFromCode[] = {
    {1, 0x0101},    {4, 0x10303},   {5, 0xFF01},    {8, 0x0303},    {9, 0x0403},    {10, 0x0301},
    {11, 0x0402},   {12, 0x0401},   {65, 0x10101},  {69, 0x1FF01},  {72, 0x10303},  {73, 0x10403},
    {74, 0x10301},  {75, 0x10402},  {76, 0x10401},  {129, 0x30101}, {133, 0x3FF01}, {136, 0x30303},
    {137, 0x30403}, {138, 0x30301}, {139, 0x30402}, {140, 0x30401}};

// Linear scan for the first entry with a matching key; 0 when none matches.
template <size_t N>
uint32_t lookup(const Pair (&table)[N], uint32_t key) {
  for (const Pair& p : table)
    if (p.from == key) return p.to;
  return 0;
}
}  // namespace

uint32_t sampleTypeFromBits(uint32_t bitsCode) { return lookup(kSampleFromBits, bitsCode); }

// Reverse lookup over the same table; each sample type appears once as a target, so the answer is
// unique.
uint32_t bitsFromSampleType(uint32_t sampleType) {
  for (const Pair& p : kSampleFromBits)
    if (p.to == sampleType) return p.from;
  return 0;
}

uint32_t bitsPerSample(uint32_t sampleType) {
  switch (sampleType) {
    case 1:
    case 5:
    case 6:
      return 8;
    case 2:
    case 7:
    case 8:
      return 16;
    case 3:
      return 24;
    case 4:
    case 9:
    case 10:
    case 13:
      return 32;
    case 11:
    case 12:
    case 14:
      return 64;
    default:
      return 0;
  }
}

// Rounds bits up to whole bytes, so 24 bits give 3; an unknown type gives (0 + 7) / 8 = 0.
uint32_t bytesPerSample(uint32_t sampleType) { return (bitsPerSample(sampleType) + 7) / 8; }

bool isSignedSampleType(uint32_t sampleType) {
  switch (sampleType) {
    case 6:
    case 8:
    case 10:
    case 12:
    case 13:
    case 14:
      return true;
    default:
      return false;
  }
}

// Types not listed here give 0, including several that bitsPerSample knows.
uint32_t dataTypeFromSampleType(uint32_t sampleType) {
  switch (sampleType) {
    case 5:
      return 1;
    case 6:
      return 2;
    case 7:
      return 3;
    case 8:
      return 4;
    case 9:
      return 5;
    case 10:
      return 6;
    case 13:
      return 7;
    default:
      return 0;
  }
}

uint32_t colorSpaceFromCode(uint32_t colorCode) { return lookup(kColorFromCode, colorCode); }

}  // namespace Vantrel::RZ3CodeMaps
