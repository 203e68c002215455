#ifndef MIROX_SOURCES_SEVEN_SEGMENT_H
#define MIROX_SOURCES_SEVEN_SEGMENT_H

#include <cstdint>

namespace Mirox {
namespace Sources {

/// A rectangle of a picture plane, in pixels.
struct PixelRect
{
	int x;
	int y;
	int width;
	int height;
};

/// Large digits drawn as seven bars, as on a clock display: easy to draw
/// into a picture plane and easy for a test to read back from a decoded
/// picture.
class CSevenSegment
{
public:
	enum Segment
	{
		segmentTop = 0,
		segmentUpperRight = 1,
		segmentLowerRight = 2,
		segmentBottom = 3,
		segmentLowerLeft = 4,
		segmentUpperLeft = 5,
		segmentMiddle = 6,
		segmentCount = 7,
	};

	/// The segments lit for `digit` (bit n: Segment n); 0 for a non-digit.
	static unsigned int segmentsOf(int digit);
	/// The bar of `segment` in a digit drawn into `cell`.
	static PixelRect segmentRect(const PixelRect& cell, int segment);
	/// The middle part of a bar, clear of the corners it shares with the
	/// bars next to it: where a reader samples it.
	static PixelRect sampleRect(const PixelRect& cell, int segment);
	/// Fills the lit bars of `digit` in `cell` with `value` on a plane of
	/// `width` x `height` bytes with `stride` bytes a row (borrowed);
	/// whatever falls outside the plane is not drawn.
	static void draw(uint8_t* plane, int stride, int width, int height, const PixelRect& cell, int digit,
	                 uint8_t value);
	/// Fills `rect` of a plane, clipped to the plane.
	static void fill(uint8_t* plane, int stride, int width, int height, const PixelRect& rect, uint8_t value);
};

} // namespace Sources
} // namespace Mirox

#endif
