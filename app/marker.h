// The aiming marker drawn into every preview frame: a crosshair (a vertical and a horizontal bar
// through the centre) and a bisector (two vertical lines left and right of the centre).
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

struct MarkerSettings {
  bool crosshair = false;
  bool bisector = false;
  uint8_t red = 0, green = 255, blue = 255;
  int size = 35;      // percent of the frame
  int thickness = 3;  // pixels
  int distance = 4;   // pixels between the centre and each bisector line
};

// Draws the shown kinds into an RGB24 frame (blue, green, red; row 0 the bottom row; rows
// padded to four bytes). Only the marker's pixels are visited; those outside the frame are
// left out.
void drawMarker(uint8_t* frame, int width, int height, const MarkerSettings& settings);

// The settings as the streaming thread reads them while the UI thread changes them: every field
// on its own, a change showing from the next frame.
class SharedMarkerSettings {
 public:
  void store(const MarkerSettings& s);
  MarkerSettings load() const;

 private:
  std::atomic<bool> crosshair_{false}, bisector_{false};
  std::atomic<uint32_t> rgb_{0x00FFFF};
  std::atomic<int> size_{35}, thickness_{3}, distance_{4};
};

// A number prompt's answer: a decimal integer within [minimum, maximum]; `notANumber` when the
// text is none, `outOfRange` when it lies outside.
int markerPromptValue(const QString& text, int notANumber, int minimum, int maximum,
                      int outOfRange);

// Status panel 0 while recording: "h:m:s:ms" of the stream position (100-ns units), the hours
// wrapping after a day.
QString captureTimeText(int64_t position);
