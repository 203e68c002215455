#ifndef MIROX_INFRA_FILE_H
#define MIROX_INFRA_FILE_H

namespace Mirox {
namespace Infra {

/// Only what the media stack needs of the platform's file class: the origin
/// of a seek.
class CFile
{
public:
	enum SeekPosition
	{
		begin = 0,   ///< from the start
		current = 1, ///< from the current position
		end = 2,     ///< from the end
	};
};

} // namespace Infra
} // namespace Mirox

#endif
