#ifndef MIROX_STREAM_STREAM_TYPE_H
#define MIROX_STREAM_STREAM_TYPE_H

namespace Mirox {
namespace Stream {

/// The stream of a channel. Stored in one byte of the frame header.
/// The fixed underlying type makes every byte value a valid StreamType: a
/// header byte read back may hold any value (an auxiliary sub-type code
/// shares byte 16 with the audio stream type).
enum StreamType : int
{
	streamTypeMain = 0,
	streamTypeExtra1 = 1,
	streamTypeExtra2 = 2,
	streamTypeExtra3 = 3,
	streamTypeSnapshot = 4,
	streamTypeTalkback = 5,
};

} // namespace Stream
} // namespace Mirox

#endif
