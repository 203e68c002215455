#ifndef MIROX_STREAM_IMAGE_SIZE_H
#define MIROX_STREAM_IMAGE_SIZE_H

#include "StreamHelperExport.h"

#include <string>

namespace Mirox {
namespace Stream {

/// The image sizes the media stack names. Each type has one primary name
/// (the enumerator's suffix, "D1", "720P", "1280x960"); a few also answer to
/// an alias ("NATIVE", "5M"). Names of the form WIDTHxHEIGHT have exactly
/// that size under every video standard; some others depend on it.
enum ImageSizeType : int
{
	imageSizeD1 = 0,
	imageSizeHD1 = 1,
	imageSizeBCIF = 2,
	imageSizeCIF = 3,
	imageSizeQCIF = 4,
	imageSizeVGA = 5,
	imageSizeQVGA = 6,
	imageSizeSVCD = 7,
	imageSizeQQVGA = 8,
	imageSizeSVGA = 9,
	imageSizeXVGA = 10,
	imageSizeWXGA = 11,
	imageSizeSXGA = 12,
	imageSizeWSXGA = 13,
	imageSizeUXGA = 14,
	imageSizeWUXGA = 15,
	imageSizeND1 = 16,
	imageSize720P = 17,
	imageSize1080P = 18,
	imageSize1280x960 = 19,
	imageSize1872x1408 = 20,
	imageSize3744x1408 = 21,
	imageSize2048x1536 = 22,
	imageSize2432x2048 = 23,
	imageSize1216x1024 = 24,
	imageSize1408x1024 = 25,
	imageSize3296x2472 = 26,
	imageSize2560x1920 = 27,
	imageSize960H = 28,
	imageSizeDV720P = 29,
	imageSize2560x1600 = 30,
	imageSize2336x1752 = 31,
	imageSize2592x2048 = 32,
	imageSize1920x1440 = 33,
	imageSize2448x2048 = 34,
	imageSize2752x2208 = 35,
	imageSizeWVGA = 36,
	imageSize3840x2160 = 37,
	imageSize4096x2160 = 38,
	imageSize3072x2048 = 39,
	imageSize2048x2048 = 40,
	imageSize2304x1296 = 41,
	imageSize4000x3000 = 42,
	imageSize2880x2880 = 43,
	imageSize2880x2160 = 44,
	imageSize640x360 = 45,
	imageSize320x180 = 46,
	imageSize3648x2736 = 47,
	imageSize2592x1520 = 48,
	imageSize2560x2048 = 49,
	imageSize1920x1088 = 50,
	imageSize2560x1440 = 51,
	imageSize2048x1520 = 52,
	imageSize2592x2592 = 53,
	imageSize3392x2008 = 54,
	imageSize2592x1944 = 55,
	imageSize640x512 = 56,
	imageSize320x256 = 57,
	imageSize2688x1520 = 58,
	imageSize2912x2336 = 59,
	imageSize960x540 = 60,
	imageSize800x448 = 61,
	imageSize720x404 = 62,
	imageSize480x272 = 63,
	imageSize320x320 = 64,
	imageSize352x360 = 65,
	imageSize480x480 = 66,
	imageSize512x256 = 67,
	imageSize512x512 = 68,
	imageSize576x576 = 69,
	imageSize640x320 = 70,
	imageSize640x640 = 71,
	imageSize704x256 = 72,
	imageSize704x320 = 73,
	imageSize720x360 = 74,
	imageSize720x720 = 75,
	imageSize768x768 = 76,
	imageSize960x480 = 77,
	imageSize960x960 = 78,
	imageSize1024x512 = 79,
	imageSize1024x1024 = 80,
	imageSize1152x576 = 81,
	imageSize1152x1152 = 82,
	imageSize1216x1216 = 83,
	imageSize1280x480 = 84,
	imageSize1440x360 = 85,
	imageSize1536x768 = 86,
	imageSize1536x1536 = 87,
	imageSize1920x960 = 88,
	imageSize1920x1920 = 89,
	imageSize2048x512 = 90,
	imageSize2144x1072 = 91,
	imageSize2304x576 = 92,
	imageSize2304x1152 = 93,
	imageSize2304x2304 = 94,
	imageSize2432x1216 = 95,
	imageSize2432x2432 = 96,
	imageSize3072x768 = 97,
	imageSize3840x960 = 98,
	imageSize4288x1072 = 99,
	imageSize4608x1152 = 100,
	imageSize4864x1216 = 101,
	imageSize1072x1072 = 102,
	imageSize2144x2144 = 103,
	imageSize336x256 = 104,
	imageSize1080N = 105,
	imageSize4096x832 = 106,
	imageSize3840x780 = 107,
	imageSize2560x520 = 108,
	imageSize1024x208 = 109,
	imageSize1280x260 = 110,
	imageSize720x576 = 111,
	imageSize4096x1800 = 112,
	imageSize3840x1680 = 113,
	imageSize2880x1264 = 114,
	imageSize1024x452 = 115,
	imageSize1920x832 = 116,
	imageSize1280x560 = 117,
	imageSize3072x1728 = 118,
	imageSize432x240 = 119,
	imageSize784x440 = 120,
	imageSize2544x1920 = 121,
	imageSize3008x2264 = 122,
	imageSize4096x1024 = 123,
	imageSize704x288 = 124,
	imageSize1408x576 = 125,
	imageSize2560x720 = 126,
	imageSize2560x960 = 127,
	imageSize2560x1024 = 128,
	imageSize3840x1080 = 129,
	imageSize1936x1452 = 130,
};

/// Number of ImageSizeType values (0 to 130).
const int imageSizeTypeCount = 131;

/// Selects the pixel table for the sizes that depend on the video standard.
enum VideoStandard : int
{
	videoStandardPal = 0,
	videoStandardNtsc = 1,
	/// A third standard whose sizes are those of PAL.
	videoStandardPalSizes = 2,
};

// Conversions between a type, its name and its size in pixels. All data is
// constant: any thread may call them, and none takes a lock. Each returns
// false when nothing matches or an argument is out of range, leaving its
// outputs unchanged. Names compare exactly, case-sensitive.

/// The size of `type` under `standard`.
STREAMHELPER_API bool getImageSizePixels(ImageSizeType type, VideoStandard standard, int& width, int& height);
/// The size under `standard` of the type named `name` (primary name or
/// alias). `name` is only read.
STREAMHELPER_API bool getImageSizePixels(std::string& name, VideoStandard standard, int& width, int& height);
/// The primary name of `type`.
STREAMHELPER_API bool getImageSizeType(ImageSizeType type, std::string& name);
/// The first type of that size in the PAL table, else the NTSC table, else
/// the third table.
STREAMHELPER_API bool getImageSizeType(int width, int height, ImageSizeType& type);
/// The primary name of the type the search by size above finds.
STREAMHELPER_API bool getImageSizeType(int width, int height, std::string& name);
/// The type of `name`: for each type in order, its primary name or else its
/// alias; the first hit wins.
STREAMHELPER_API bool getImageSizeType(const std::string& name, ImageSizeType& type);

} // namespace Stream
} // namespace Mirox

#endif
