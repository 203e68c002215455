#ifndef MIROX_TESTS_SUPPORT_LOG_LINES_H
#define MIROX_TESTS_SUPPORT_LOG_LINES_H

// Log lines compared without the line numbers they carry, so that a test
// does not break when the code above a log call changes.

#include <string>

namespace Mirox {
namespace Stream {
namespace Testing {

/// `text` with the digits right after every "`file`:" written as N:
/// "Src/CreateStream:212: unknown stream type!\n" with `file`
/// "Src/CreateStream" becomes "Src/CreateStream:N: unknown stream type!\n".
inline std::string withoutLineNumbers(const std::string& text, const std::string& file)
{
	const std::string prefix = file + ":";
	std::string out;
	size_t pos = 0;
	for (;;) {
		size_t found = text.find(prefix, pos);
		if (found == std::string::npos) {
			out.append(text, pos, std::string::npos);
			return out;
		}
		found += prefix.size();
		out.append(text, pos, found - pos);
		size_t end = found;
		while (end < text.size() && text[end] >= '0' && text[end] <= '9')
			++end;
		if (end > found)
			out += 'N';
		pos = end;
	}
}

} // namespace Testing
} // namespace Stream
} // namespace Mirox

#endif
