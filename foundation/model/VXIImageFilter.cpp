/*
 * Implements the forwarding filter: every getter, setter, delegate slot and read hook asks the
 * previous stage stored by init, so a subclass overrides only what it changes. The reference to
 * that stage is taken in init and given back by releasePreviousStage, which the destructor calls.
 * The decode hooks call the previous stage's public readBegin, readStrip and readEnd in turn, so a
 * read of a chain runs down from its head to the source one stage at a time.
 */
#include "foundation/model/VXIImageFilter.h"

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Without a previous stage (init not called yet) the forwarded slots answer
// as an empty image and the setters and reads refuse with "not initialised",
// rather than following a null pointer.

VXIImageFilter::VXIImageFilter() = default;

// Gives back the reference init took; a filter never given a stage has nothing to release.
VXIImageFilter::~VXIImageFilter() { releasePreviousStage(); }

// A filter initialised again (a viewer re-pointing its chain) gives the old
// source back; the new one is retained first, so passing the same source is
// harmless.
VXStatus VXIImageFilter::init(VXIImageStage* previous) {
  // Retained before the old one is released: with previous equal to old, releasing first could
  // drop the last reference and free the stage about to be stored.
  if (previous != nullptr) previous->retain();
  VXIImageStage* old = m_previous;
  m_previous = previous;
  if (old != nullptr) old->release();
  return VX_OK;
}

void VXIImageFilter::releasePreviousStage() {
  // Clearing the member before releasing makes a repeated call, such as the destructor after an
  // explicit release, do nothing instead of releasing twice.
  VXIImageStage* previous = m_previous;
  m_previous = nullptr;
  if (previous != nullptr) previous->release();
}

uint32_t VXIImageFilter::getWidth() const { return m_previous != nullptr ? m_previous->getWidth() : 0; }
uint32_t VXIImageFilter::getHeight() const { return m_previous != nullptr ? m_previous->getHeight() : 0; }

VXStatus VXIImageFilter::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  return m_previous != nullptr ? m_previous->getDimsAtMag(magnification, width, height)
                               : VX_ERR_NOT_INITIALIZED;
}

const VXIPixel* VXIImageFilter::getPixelProps() const {
  return m_previous != nullptr ? m_previous->getPixelProps() : nullptr;
}
const VXIPixel* VXIImageFilter::getBackgroundPixel() const {
  return m_previous != nullptr ? m_previous->getBackgroundPixel() : nullptr;
}
const VXIPixel* VXIImageFilter::getNoDataPixel() const {
  return m_previous != nullptr ? m_previous->getNoDataPixel() : nullptr;
}
const VXIPixelLookupTable* VXIImageFilter::getPixelLookupTable() const {
  return m_previous != nullptr ? m_previous->getPixelLookupTable() : nullptr;
}
const VXIPixel* VXIImageFilter::getMinDynamicRange() const {
  return m_previous != nullptr ? m_previous->getMinDynamicRange() : nullptr;
}
const VXIPixel* VXIImageFilter::getMaxDynamicRange() const {
  return m_previous != nullptr ? m_previous->getMaxDynamicRange() : nullptr;
}
const VXIGeoCoord* VXIImageFilter::getGeoCoord() const {
  return m_previous != nullptr ? m_previous->getGeoCoord() : nullptr;
}
bool VXIImageFilter::isGeoCoordImplicit() const {
  // False without a stage: an empty image has no georeference to be implicit.
  return m_previous != nullptr && m_previous->isGeoCoordImplicit();
}
const VXIMetadataDatabase* VXIImageFilter::getMetadata() const {
  return m_previous != nullptr ? m_previous->getMetadata() : nullptr;
}
double VXIImageFilter::getMinMagnification() const {
  // 1.0 at both ends without a stage, so only magnification 1 lies inside the range.
  return m_previous != nullptr ? m_previous->getMinMagnification() : 1.0;
}
double VXIImageFilter::getMaxMagnification() const {
  return m_previous != nullptr ? m_previous->getMaxMagnification() : 1.0;
}
// Unlike the other flags here, this answers true without a stage.
bool VXIImageFilter::isSelective() const { return m_previous == nullptr || m_previous->isSelective(); }

uint32_t VXIImageFilter::getModifications(const VXIScene& scene) const {
  // The flag is set even without a stage and on top of the previous stage's flags; a cropped
  // source (0x4) gives 0x5.
  return (m_previous != nullptr ? m_previous->getModifications(scene) : 0u) | VXI_MOD_FILTERED;
}

void VXIImageFilter::setProgressDelegate(VXIProgressDelegate* delegate) {
  // Delegates are not kept in the filter: a delegate set before init is dropped, and the getters
  // then return null.
  if (m_previous != nullptr) m_previous->setProgressDelegate(delegate);
}
VXIProgressDelegate* VXIImageFilter::getProgressDelegate() const {
  return m_previous != nullptr ? m_previous->getProgressDelegate() : nullptr;
}
void VXIImageFilter::setInterruptDelegate(VXIInterruptDelegate* delegate) {
  if (m_previous != nullptr) m_previous->setInterruptDelegate(delegate);
}
VXIInterruptDelegate* VXIImageFilter::getInterruptDelegate() const {
  return m_previous != nullptr ? m_previous->getInterruptDelegate() : nullptr;
}

int VXIImageFilter::getStripHeight() const {
  // Without a stage the height reads as kDefaultStripHeight while setStripHeight refuses, so it
  // stays at the default until init is called.
  return m_previous != nullptr ? m_previous->getStripHeight() : kDefaultStripHeight;
}
VXStatus VXIImageFilter::setStripHeight(int rows) {
  return m_previous != nullptr ? m_previous->setStripHeight(rows) : VX_ERR_NOT_INITIALIZED;
}
int64_t VXIImageFilter::getEncodingCost(const VXIScene& scene) const {
  return m_previous != nullptr ? m_previous->getEncodingCost(scene) : 0;
}
bool VXIImageFilter::getReaderScene(const VXIScene& scene, VXIScene& readerScene) const {
  return m_previous != nullptr && m_previous->getReaderScene(scene, readerScene);
}
bool VXIImageFilter::getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                                 std::vector<int32_t>& rows) const {
  if (m_previous != nullptr) return m_previous->getTileGrid(scene, columns, rows);
  // Without a stage the base class's grid answers, where the other queries here answer false or
  // null.
  return VXIImageStage::getTileGrid(scene, columns, rows);
}
VXStatus VXIImageFilter::setBackgroundPixel(const VXIPixel* pixel) {
  return m_previous != nullptr ? m_previous->setBackgroundPixel(pixel) : VX_ERR_NOT_INITIALIZED;
}
VXStatus VXIImageFilter::setNoDataPixel(const VXIPixel* pixel) {
  return m_previous != nullptr ? m_previous->setNoDataPixel(pixel) : VX_ERR_NOT_INITIALIZED;
}
VXStatus VXIImageFilter::setGeoCoord(const VXIGeoCoord& geoCoord) {
  return m_previous != nullptr ? m_previous->setGeoCoord(geoCoord) : VX_ERR_NOT_INITIALIZED;
}
VXStatus VXIImageFilter::setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel) {
  return m_previous != nullptr ? m_previous->setDynamicRange(minPixel, maxPixel) : VX_ERR_NOT_INITIALIZED;
}
VXStatus VXIImageFilter::setPrecision(uint8_t bits) {
  return m_previous != nullptr ? m_previous->setPrecision(bits) : VX_ERR_NOT_INITIALIZED;
}
VXStatus VXIImageFilter::setPixelLookupTable(const VXIPixelLookupTable* table) {
  return m_previous != nullptr ? m_previous->setPixelLookupTable(table) : VX_ERR_NOT_INITIALIZED;
}
VXStatus VXIImageFilter::setMetadata(const VXIMetadataDatabase* metadata) {
  return m_previous != nullptr ? m_previous->setMetadata(metadata) : VX_ERR_NOT_INITIALIZED;
}
VXIMaskSource* VXIImageFilter::getMaskSource() const {
  return m_previous != nullptr ? m_previous->getMaskSource() : nullptr;
}
bool VXIImageFilter::supportsMagnificationMode(int mode) const {
  return m_previous != nullptr && m_previous->supportsMagnificationMode(mode);
}

VXStatus VXIImageFilter::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  // Hands the same pixel and scene to the previous stage's public readBegin, so that stage runs
  // its whole protocol, not only its own hook.
  return m_previous != nullptr ? m_previous->readBegin(pixel, scene) : VX_ERR_NOT_INITIALIZED;
}
VXStatus VXIImageFilter::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  // Each strip buffer passes down unchanged; a subclass that transforms pixels overrides this
  // hook.
  return m_previous != nullptr ? m_previous->readStrip(buffer, stripScene) : VX_ERR_NOT_INITIALIZED;
}
VXStatus VXIImageFilter::decodeEnd() {
  // A subclass that overrides only decodeBegin or decodeStrip still ends the previous stage's read
  // through this.
  return m_previous != nullptr ? m_previous->readEnd() : VX_ERR_NOT_INITIALIZED;
}

}  // namespace Vantrel
