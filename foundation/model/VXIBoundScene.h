#pragma once

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIScene.h"

namespace Vantrel {

class VXIImage;

// A scene tied to one image, so it can be checked and clipped against that
// image's size and magnification range. The image is borrowed and must
// outlive the bound scene. Nothing is rounded here.
class VXIBoundScene {
 public:
  // Check modes of set() and move().
  static constexpr int kNoCheck = 1;
  static constexpr int kMustBeValid = 2;
  static constexpr int kClipToImage = 3;

  // The whole image at full resolution.
  explicit VXIBoundScene(const VXIImage& image);
  VXIBoundScene(const VXIImage& image, const VXIScene& scene) noexcept : m_scene(scene), m_image(&image) {}

  const VXIScene& getScene() const noexcept { return m_scene; }
  const VXIImage& getImage() const noexcept { return *m_image; }

  // Inside the image at its magnification, and the magnification in range.
  bool isValid() const;
  // Becomes the overlap with other (own magnification); false, unchanged,
  // when the overlap has no area (an edge or less).
  bool intersect(const VXIScene& other) noexcept;
  // Intersect with the image at the scene's magnification.
  bool clipToImage();
  // Copies scene, then checks by mode: 0, or 50013 (invalid / nothing left),
  // or 2 for an unknown mode.
  VXStatus set(const VXIScene& scene, int checkMode);
  VXStatus move(double dx, double dy, int checkMode);

 private:
  VXIScene m_scene;
  const VXIImage* m_image;
};

}  // namespace Vantrel
