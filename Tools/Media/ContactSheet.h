#ifndef MIROX_STREAMHOST_CONTACT_SHEET_H
#define MIROX_STREAMHOST_CONTACT_SHEET_H

#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

namespace Mirox {
namespace StreamHost {

/// A grid of pictures written as one PNG: columns side by side (one per
/// channel in the demo), rows one below the other (one per timeline
/// position). Pictures are scaled into their cells with libswscale; cells
/// without a picture stay dark grey. The sheet is columns × cellWidth wide
/// and rows × cellHeight high. Not thread-safe.
class CContactSheet
{
public:
	CContactSheet(int columns, int rows, int cellWidth, int cellHeight);

	int width() const { return m_columns * m_cellWidth; }
	int height() const { return m_rows * m_cellHeight; }

	/// Scales `picture` (borrowed) into the cell; false for a cell outside
	/// the grid or a picture swscale cannot convert.
	bool place(int column, int row, const AVFrame* picture);
	/// Encodes the sheet with libavcodec's PNG encoder and writes it; false
	/// with `error` naming the file when that fails.
	bool writePng(const std::string& path, std::string& error) const;

private:
	int m_columns, m_rows, m_cellWidth, m_cellHeight;
	std::vector<uint8_t> m_rgb; // width() × height() RGB24, rows top down
};

} // namespace StreamHost
} // namespace Mirox

#endif
