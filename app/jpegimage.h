// The JPEG writer of snapshots. Its quality factor (1..100) follows the snapshot dialog's setting
// from the first show of the window on.
#pragma once

class JpegImage {
 public:
  int quality() const { return quality_; }
  void setQuality(int quality) { quality_ = quality; }

 private:
  int quality_ = 75;
};
