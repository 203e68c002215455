#ifndef MIROX_SOURCES_TEST_PATTERN_H
#define MIROX_SOURCES_TEST_PATTERN_H

#include <cstdint>
#include <string>
#include <vector>

#include "SevenSegment.h"

struct AVFrame;

namespace Mirox {
namespace Sources {

/// The picture of the local encoder: colour bars that scroll a little every
/// frame and a bouncing square (so that every frame differs), the channel
/// number in large digits at the top left, and the time of day (HH MM SS,
/// UTC) at the bottom left, each digit white on a black panel.
/// A value type; draw() is const and may run on any thread.
class CTestPattern
{
public:
	/// Width and height in pixels, both even and at least 64x64 (smaller
	/// values are raised).
	CTestPattern(int width, int height);

	int width() const { return m_width; }
	int height() const { return m_height; }

	/// Draws frame `index` of `channel` showing calendar time `utcSeconds`
	/// into `frame` (borrowed): 8-bit YUV 4:2:0 planes of width x height.
	void draw(AVFrame* frame, int channel, int64_t index, uint64_t utcSeconds) const;

	/// The decimal digits shown for a channel: at least two ("07").
	static std::string channelDigits(int channel);
	/// Where the digits of channelDigits(channel) are drawn, in order.
	std::vector<PixelRect> channelDigitCells(int channel) const;
	/// Where the six digits of the time (HH MM SS) are drawn, in order.
	std::vector<PixelRect> timeDigitCells() const;

private:
	int m_width;
	int m_height;
};

} // namespace Sources
} // namespace Mirox

#endif
