/*
 * Checks, clips and moves a scene against the one image it is bound to. set() stores the new scene
 * first and then applies the check mode. isValid only reports. clipToImage narrows the scene to
 * the image's size at the scene's own magnification, through intersect. move() builds the shifted
 * scene and passes it through set(), so the same modes apply.
 */
#include "foundation/model/VXIBoundScene.h"

#include <algorithm>
#include <cmath>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIImage.h"

namespace Vantrel {

namespace {

// Overlaps thinner than this are no overlap at all.
constexpr double kMinExtent = 1e-8;

}  // namespace

VXIBoundScene::VXIBoundScene(const VXIImage& image)
    : m_scene(0.0, 0.0, static_cast<double>(image.getWidth()), static_cast<double>(image.getHeight()), 1.0),
      m_image(&image) {}

bool VXIBoundScene::isValid() const {
  const double mag = m_scene.getMagnification();
  if (m_scene.getX() < 0.0 || m_scene.getY() < 0.0 || mag < 0.0) return false;
  uint32_t w = 0;
  uint32_t h = 0;
  // The image's size depends on the magnification, so a magnification the image cannot give its
  // dimensions for makes the scene invalid.
  if (m_image->getDimsAtMag(mag, w, h) != VX_OK) return false;
  if (m_scene.getRight() > static_cast<double>(w) || m_scene.getBottom() > static_cast<double>(h))
    return false;
  if (mag > m_image->getMaxMagnification() || mag < m_image->getMinMagnification()) return false;
  return true;
}

bool VXIBoundScene::intersect(const VXIScene& other) noexcept {
  const double left = std::max(m_scene.getX(), other.getX());
  const double top = std::max(m_scene.getY(), other.getY());
  const double right = std::min(m_scene.getRight(), other.getRight());
  const double bottom = std::min(m_scene.getBottom(), other.getBottom());
  // Touching edges give no overlap: for a scene at 0..10 and another at 10..20, left and right are
  // both 10, the width is 0, and the scene stays unchanged.
  if (left > right || top > bottom || std::fabs(right - left) <= kMinExtent ||
      std::fabs(bottom - top) <= kMinExtent) {
    return false;
  }
  // Only the extent comes from other; its magnification is ignored.
  m_scene = VXIScene(left, top, right - left, bottom - top, m_scene.getMagnification());
  return true;
}

bool VXIBoundScene::clipToImage() {
  const double mag = m_scene.getMagnification();
  uint32_t w = 0;
  uint32_t h = 0;
  if (m_image->getDimsAtMag(mag, w, h) != VX_OK) return false;
  return intersect(VXIScene(0.0, 0.0, static_cast<double>(w), static_cast<double>(h), mag));
}

VXStatus VXIBoundScene::set(const VXIScene& scene, int checkMode) {
  // The scene is stored before any check, so a failed check keeps the new scene. A failed clip
  // leaves it unclipped, and an unknown mode stores it too.
  m_scene = scene;
  switch (checkMode) {
    case kNoCheck:
      return VX_OK;
    case kMustBeValid:
      return isValid() ? VX_OK : VX_ERR_SCENE_INVALID;
    case kClipToImage:
      return clipToImage() ? VX_OK : VX_ERR_SCENE_INVALID;
    default:
      return VX_ERR_UNKNOWN_REQUEST;
  }
}

VXStatus VXIBoundScene::move(double dx, double dy, int checkMode) {
  return set(VXIScene(m_scene.getX() + dx, m_scene.getY() + dy, m_scene.getWidth(), m_scene.getHeight(),
                      m_scene.getMagnification()),
             checkMode);
}

}  // namespace Vantrel
