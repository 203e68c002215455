/*
 * Paints a synthetic video frame into YUV 4:2:0 planes. draw() works in layers, each covering the
 * one before: bars over the whole picture, the moving square, then a dark panel with digits for
 * the channel and another for the time. The digit cells come from the same methods that tell a
 * reader where to look. Nothing is remembered between frames, so they can be drawn in any order.
 */
#include "TestPattern.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace Mirox {
namespace Sources {

namespace {

const uint8_t kPanelLuma = 16;
const uint8_t kDigitLuma = 235;
const uint8_t kNeutralChroma = 128;

struct Yuv
{
	uint8_t y, u, v;
};
// 75% colour bars.
const Yuv kBars[8] = {
	{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
	{84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128},
};
// Pixels the bars move each frame.
const int kScrollPixels = 8;

// Clearing the lowest bit rounds down: 65 becomes 64.
int even(int value)
{
	return value & ~1;
}

struct DigitRow
{
	int cellHeight;
	int cellWidth;
	int gap;
	int pad;
};

DigitRow channelRow(int height)
{
	// A height of 720 gives cells 288 high and 144 wide, gaps of 48 and a pad of 36.
	int cellHeight = even(height * 2 / 5);
	return {cellHeight, even(cellHeight / 2), cellHeight / 6, cellHeight / 8};
}

DigitRow timeRow(int height)
{
	int cellHeight = even(height / 6);
	return {cellHeight, even(cellHeight / 2), cellHeight / 6, cellHeight / 8};
}

int marginOf(int height)
{
	return even(height / 20);
}

PixelRect panelAround(const std::vector<PixelRect>& cells, int pad)
{
	// front() and back() are undefined on an empty vector.
	if (cells.empty())
		return {0, 0, 0, 0};
	const PixelRect& first = cells.front();
	const PixelRect& last = cells.back();
	// Relies on the cells standing in one row, left to right, with equal heights; only the first
	// and last are looked at.
	return {first.x - pad, first.y - pad, last.x + last.width - first.x + 2 * pad, first.height + 2 * pad};
}

void fillChroma(AVFrame* frame, const PixelRect& lumaRect, int chromaWidth, int chromaHeight)
{
	PixelRect chroma = {lumaRect.x / 2, lumaRect.y / 2, (lumaRect.width + 1) / 2, (lumaRect.height + 1) / 2};
	CSevenSegment::fill(frame->data[1], frame->linesize[1], chromaWidth, chromaHeight, chroma, kNeutralChroma);
	CSevenSegment::fill(frame->data[2], frame->linesize[2], chromaWidth, chromaHeight, chroma, kNeutralChroma);
}

} // namespace

CTestPattern::CTestPattern(int width, int height)
    : m_width(std::max(64, even(width))), m_height(std::max(64, even(height)))
{
}

std::string CTestPattern::channelDigits(int channel)
{
	// 7 gives "07", 123 stays as it is, and a negative channel shows as "00".
	std::string digits = std::to_string(channel < 0 ? 0 : channel);
	if (digits.size() < 2)
		digits.insert(0, 2 - digits.size(), '0');
	return digits;
}

std::vector<PixelRect> CTestPattern::channelDigitCells(int channel) const
{
	DigitRow row = channelRow(m_height);
	int margin = marginOf(m_height);
	std::vector<PixelRect> cells;
	int x = margin + row.pad;
	// One cell for each digit of the string, so draw() can index both together.
	for (size_t i = 0; i < channelDigits(channel).size(); ++i) {
		cells.push_back({x, margin + row.pad, row.cellWidth, row.cellHeight});
		x += row.cellWidth + row.gap;
	}
	return cells;
}

std::vector<PixelRect> CTestPattern::timeDigitCells() const
{
	DigitRow row = timeRow(m_height);
	int margin = marginOf(m_height);
	// Counted up from the bottom edge, so that the panel, which adds the pad, ends one margin
	// above it. For a height of 720: 720 - 36 - 15 - 120 = 549.
	int y = m_height - margin - row.pad - row.cellHeight;
	std::vector<PixelRect> cells;
	int x = margin + row.pad;
	for (int i = 0; i < 6; ++i) {
		cells.push_back({x, y, row.cellWidth, row.cellHeight});
		// A wider gap between hours, minutes and seconds.
		x += row.cellWidth + (i % 2 == 1 ? 3 * row.gap : row.gap);
	}
	return cells;
}

void CTestPattern::draw(AVFrame* frame, int channel, int64_t index, uint64_t utcSeconds) const
{
	if (!frame || !frame->data[0] || !frame->data[1] || !frame->data[2])
		return;
	// The frame may be smaller than the pattern, so writing stops at the smaller size. The digit
	// cells still follow the pattern's own height, and fill() cuts off what falls outside.
	int width = std::min(m_width, frame->width);
	int height = std::min(m_height, frame->height);
	int chromaWidth = (width + 1) / 2;
	int chromaHeight = (height + 1) / 2;

	// Vertical bars: every row is the same, so one row is built and copied.
	std::vector<uint8_t> lumaRow(static_cast<size_t>(width));
	std::vector<uint8_t> uRow(static_cast<size_t>(chromaWidth));
	std::vector<uint8_t> vRow(static_cast<size_t>(chromaWidth));
	// The remainder is taken in 64 bits before narrowing, so a large index does not overflow the
	// int. At a width of 640, frame 100 shifts by 800 % 640 = 160.
	int shift = static_cast<int>((index * kScrollPixels) % width);
	for (int x = 0; x < width; ++x) {
		// Wrapping at the width keeps the bar number from 0 to 7 for an index of zero or more: at
		// a width of 640, an x + shift of 720 wraps to 80, which is bar 1.
		const Yuv& bar = kBars[((x + shift) % width) * 8 / width];
		lumaRow[static_cast<size_t>(x)] = bar.y;
		// One chroma sample serves two columns and takes the colour of the left one. With an odd
		// width of 5, x = 4 fills the last of the 3 samples.
		if ((x & 1) == 0) {
			uRow[static_cast<size_t>(x / 2)] = bar.u;
			vRow[static_cast<size_t>(x / 2)] = bar.v;
		}
	}
	// Copied row by row because linesize may be larger than the width, with padding after each
	// row.
	for (int y = 0; y < height; ++y)
		std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], lumaRow.data(), lumaRow.size());
	for (int y = 0; y < chromaHeight; ++y) {
		std::memcpy(frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1], uRow.data(), uRow.size());
		std::memcpy(frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2], vRow.data(), vRow.size());
	}

	// A square bouncing to and fro across the right half.
	int size = even(height / 8);
	int span = std::max(1, width / 2 - size);
	// The step counts up over twice the span and is folded back in its second half. At 640 by 480
	// the size is 60 and the span 260: step 100 puts the square 100 pixels right of the middle,
	// and step 400 puts it at 520 - 400 = 120, on its way back.
	int step = static_cast<int>((index * kScrollPixels) % (2 * span));
	PixelRect square = {width / 2 + (step < span ? step : 2 * span - step), height / 2 - size / 2, size, size};
	CSevenSegment::fill(frame->data[0], frame->linesize[0], width, height, square, kDigitLuma);
	fillChroma(frame, square, chromaWidth, chromaHeight);

	std::string digits = channelDigits(channel);
	std::vector<PixelRect> cells = channelDigitCells(channel);
	PixelRect panel = panelAround(cells, channelRow(m_height).pad);
	// The panel goes down before the digits, since drawing a digit writes its lit bars alone and
	// the coloured bars would show between them.
	CSevenSegment::fill(frame->data[0], frame->linesize[0], width, height, panel, kPanelLuma);
	fillChroma(frame, panel, chromaWidth, chromaHeight);
	for (size_t i = 0; i < cells.size(); ++i)
		CSevenSegment::draw(frame->data[0], frame->linesize[0], width, height, cells[i], digits[i] - '0', kDigitLuma);

	uint64_t secondOfDay = utcSeconds % 86400;
	// Tens and units of hours, minutes and seconds, in the order of timeDigitCells(). Second 45296
	// of the day gives 1 2, 3 4, 5 6.
	int clock[6] = {
		static_cast<int>(secondOfDay / 36000),     static_cast<int>(secondOfDay / 3600 % 10),
		static_cast<int>(secondOfDay % 3600 / 600), static_cast<int>(secondOfDay % 3600 / 60 % 10),
		static_cast<int>(secondOfDay % 60 / 10),   static_cast<int>(secondOfDay % 10),
	};
	std::vector<PixelRect> timeCells = timeDigitCells();
	panel = panelAround(timeCells, timeRow(m_height).pad);
	CSevenSegment::fill(frame->data[0], frame->linesize[0], width, height, panel, kPanelLuma);
	fillChroma(frame, panel, chromaWidth, chromaHeight);
	for (size_t i = 0; i < timeCells.size(); ++i)
		CSevenSegment::draw(frame->data[0], frame->linesize[0], width, height, timeCells[i], clock[i], kDigitLuma);
}

} // namespace Sources
} // namespace Mirox
