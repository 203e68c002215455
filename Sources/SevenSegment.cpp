/*
 * Draws decimal digits as bars in an 8-bit plane. draw() looks up the lit bars, gets the rectangle
 * of each within the cell and passes it to fill(), which clips it and writes the bytes.
 * sampleRect() starts from the same rectangles, so reading points follow any change to the bar
 * geometry.
 */
#include "SevenSegment.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Mirox {
namespace Sources {

namespace {

// Bits: top, upper right, lower right, bottom, lower left, upper left, middle.
const unsigned int kDigitSegments[10] = {
	0x3F, // 0
	0x06, // 1
	0x5B, // 2
	0x4F, // 3
	0x66, // 4
	0x6D, // 5
	0x7D, // 6
	0x07, // 7
	0x7F, // 8
	0x6F, // 9
};

// A cell 40 pixels wide gets bars of 8; the lower limit keeps bars visible in tiny cells.
int thicknessOf(const PixelRect& cell)
{
	return std::max(2, cell.width / 5);
}

} // namespace

unsigned int CSevenSegment::segmentsOf(int digit)
{
	return digit >= 0 && digit <= 9 ? kDigitSegments[digit] : 0;
}

PixelRect CSevenSegment::segmentRect(const PixelRect& cell, int segment)
{
	int t = thicknessOf(cell);
	// The lower bars take height - half, so an odd height loses no row: 41 splits into 20 and 21.
	int half = cell.height / 2;
	switch (segment) {
	case segmentTop:
		return {cell.x, cell.y, cell.width, t};
	case segmentUpperRight:
		return {cell.x + cell.width - t, cell.y, t, half};
	case segmentLowerRight:
		return {cell.x + cell.width - t, cell.y + half, t, cell.height - half};
	case segmentBottom:
		return {cell.x, cell.y + cell.height - t, cell.width, t};
	case segmentLowerLeft:
		return {cell.x, cell.y + half, t, cell.height - half};
	case segmentUpperLeft:
		return {cell.x, cell.y, t, half};
	case segmentMiddle:
		return {cell.x, cell.y + half - t / 2, cell.width, t};
	default:
		return {cell.x, cell.y, 0, 0};
	}
}

PixelRect CSevenSegment::sampleRect(const PixelRect& cell, int segment)
{
	// A bar of 40 by 8 is sampled 10 pixels in and 2 down, over 20 by 4 pixels.
	PixelRect bar = segmentRect(cell, segment);
	// The middle half along the bar, the middle half across it.
	if (bar.width >= bar.height)
		return {bar.x + bar.width / 4, bar.y + bar.height / 4, bar.width / 2, std::max(1, bar.height / 2)};
	return {bar.x + bar.width / 4, bar.y + bar.height / 4, std::max(1, bar.width / 2), bar.height / 2};
}

void CSevenSegment::fill(uint8_t* plane, int stride, int width, int height, const PixelRect& rect, uint8_t value)
{
	if (!plane)
		return;
	int x0 = std::max(0, rect.x);
	int y0 = std::max(0, rect.y);
	int x1 = std::min(width, rect.x + rect.width);
	int y1 = std::min(height, rect.y + rect.height);
	// Must come before memset, whose length is unsigned: a negative span would turn into a huge
	// one. An empty height needs no such test, as the loop then does not run.
	if (x1 <= x0)
		return;
	for (int y = y0; y < y1; ++y)
		std::memset(plane + static_cast<ptrdiff_t>(y) * stride + x0, value, static_cast<size_t>(x1 - x0));
}

void CSevenSegment::draw(uint8_t* plane, int stride, int width, int height, const PixelRect& cell, int digit,
                         uint8_t value)
{
	// Unlit bars are left as they are, so a cell that held another digit must be cleared before
	// this call.
	unsigned int lit = segmentsOf(digit);
	for (int segment = 0; segment < segmentCount; ++segment) {
		if (lit & (1u << segment))
			fill(plane, stride, width, height, segmentRect(cell, segment), value);
	}
}

} // namespace Sources
} // namespace Mirox
