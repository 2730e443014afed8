// A device that draws pages into memory instead of onto paper, for the pictures of receipts
// and pages shown in the web page. It is the driver output's own device (GDI on a memory
// device context on Windows, cairo on Linux) with the printer part replaced, so a picture
// shows the fonts and drawing that printing uses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "spooler/driver/gdi_device.h"

namespace spooler {

class PictureDevice {
 public:
  virtual ~PictureDevice() = default;
  // The drawing calls; the device contexts below belong to it.
  virtual GdiDevice& gdi() = 0;
  // A device context to measure text on and draw with; 0 when none can be made.
  virtual GdiHandle open() = 0;
  // A white page of w x h pixels on dc; false when it cannot be made.
  virtual bool startPage(GdiHandle dc, int32_t w, int32_t h) = 0;
  // The page drawn since startPage as 8-bit grey, top row first, w bytes a row; empty on
  // failure.
  virtual std::vector<uint8_t> endPage(GdiHandle dc) = 0;
  virtual void close(GdiHandle dc) = 0;
};

// Luminance of a pixel, as the pictures keep it.
inline uint8_t greyOf(uint32_t r, uint32_t g, uint32_t b) {
  return uint8_t((r * 77 + g * 150 + b * 29) >> 8);
}

// This build's picture device at dpi dots per inch.
std::unique_ptr<PictureDevice> NewPictureDevice(int32_t dpi);

}  // namespace spooler
