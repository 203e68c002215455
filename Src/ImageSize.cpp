#include "ImageSize.h"

#include <array>

namespace Mirox {
namespace Stream {

namespace {

struct NameRow
{
	const char* name; // null: an empty alias row
	ImageSizeType type;
};

struct Pixels
{
	int width;
	int height;
};

using NameTable = std::array<NameRow, imageSizeTypeCount>;
using PixelTable = std::array<Pixels, imageSizeTypeCount>;

// Row i: the primary name of type i.
constexpr NameTable kNames = {{
	{"D1", imageSizeD1},
	{"HD1", imageSizeHD1},
	{"BCIF", imageSizeBCIF},
	{"CIF", imageSizeCIF},
	{"QCIF", imageSizeQCIF},
	{"VGA", imageSizeVGA},
	{"QVGA", imageSizeQVGA},
	{"SVCD", imageSizeSVCD},
	{"QQVGA", imageSizeQQVGA},
	{"SVGA", imageSizeSVGA},
	{"XVGA", imageSizeXVGA},
	{"WXGA", imageSizeWXGA},
	{"SXGA", imageSizeSXGA},
	{"WSXGA", imageSizeWSXGA},
	{"UXGA", imageSizeUXGA},
	{"WUXGA", imageSizeWUXGA},
	{"ND1", imageSizeND1},
	{"720P", imageSize720P},
	{"1080P", imageSize1080P},
	{"1280x960", imageSize1280x960},
	{"1872x1408", imageSize1872x1408},
	{"3744x1408", imageSize3744x1408},
	{"2048x1536", imageSize2048x1536},
	{"2432x2048", imageSize2432x2048},
	{"1216x1024", imageSize1216x1024},
	{"1408x1024", imageSize1408x1024},
	{"3296x2472", imageSize3296x2472},
	{"2560x1920", imageSize2560x1920},
	{"960H", imageSize960H},
	{"DV720P", imageSizeDV720P},
	{"2560x1600", imageSize2560x1600},
	{"2336x1752", imageSize2336x1752},
	{"2592x2048", imageSize2592x2048},
	{"1920x1440", imageSize1920x1440},
	{"2448x2048", imageSize2448x2048},
	{"2752x2208", imageSize2752x2208},
	{"WVGA", imageSizeWVGA},
	{"3840x2160", imageSize3840x2160},
	{"4096x2160", imageSize4096x2160},
	{"3072x2048", imageSize3072x2048},
	{"2048x2048", imageSize2048x2048},
	{"2304x1296", imageSize2304x1296},
	{"4000x3000", imageSize4000x3000},
	{"2880x2880", imageSize2880x2880},
	{"2880x2160", imageSize2880x2160},
	{"640x360", imageSize640x360},
	{"320x180", imageSize320x180},
	{"3648x2736", imageSize3648x2736},
	{"2592x1520", imageSize2592x1520},
	{"2560x2048", imageSize2560x2048},
	{"1920x1088", imageSize1920x1088},
	{"2560x1440", imageSize2560x1440},
	{"2048x1520", imageSize2048x1520},
	{"2592x2592", imageSize2592x2592},
	{"3392x2008", imageSize3392x2008},
	{"2592x1944", imageSize2592x1944},
	{"640x512", imageSize640x512},
	{"320x256", imageSize320x256},
	{"2688x1520", imageSize2688x1520},
	{"2912x2336", imageSize2912x2336},
	{"960x540", imageSize960x540},
	{"800x448", imageSize800x448},
	{"720x404", imageSize720x404},
	{"480x272", imageSize480x272},
	{"320x320", imageSize320x320},
	{"352x360", imageSize352x360},
	{"480x480", imageSize480x480},
	{"512x256", imageSize512x256},
	{"512x512", imageSize512x512},
	{"576x576", imageSize576x576},
	{"640x320", imageSize640x320},
	{"640x640", imageSize640x640},
	{"704x256", imageSize704x256},
	{"704x320", imageSize704x320},
	{"720x360", imageSize720x360},
	{"720x720", imageSize720x720},
	{"768x768", imageSize768x768},
	{"960x480", imageSize960x480},
	{"960x960", imageSize960x960},
	{"1024x512", imageSize1024x512},
	{"1024x1024", imageSize1024x1024},
	{"1152x576", imageSize1152x576},
	{"1152x1152", imageSize1152x1152},
	{"1216x1216", imageSize1216x1216},
	{"1280x480", imageSize1280x480},
	{"1440x360", imageSize1440x360},
	{"1536x768", imageSize1536x768},
	{"1536x1536", imageSize1536x1536},
	{"1920x960", imageSize1920x960},
	{"1920x1920", imageSize1920x1920},
	{"2048x512", imageSize2048x512},
	{"2144x1072", imageSize2144x1072},
	{"2304x576", imageSize2304x576},
	{"2304x1152", imageSize2304x1152},
	{"2304x2304", imageSize2304x2304},
	{"2432x1216", imageSize2432x1216},
	{"2432x2432", imageSize2432x2432},
	{"3072x768", imageSize3072x768},
	{"3840x960", imageSize3840x960},
	{"4288x1072", imageSize4288x1072},
	{"4608x1152", imageSize4608x1152},
	{"4864x1216", imageSize4864x1216},
	{"1072x1072", imageSize1072x1072},
	{"2144x2144", imageSize2144x2144},
	{"336x256", imageSize336x256},
	{"1080N", imageSize1080N},
	{"4096x832", imageSize4096x832},
	{"3840x780", imageSize3840x780},
	{"2560x520", imageSize2560x520},
	{"1024x208", imageSize1024x208},
	{"1280x260", imageSize1280x260},
	{"720x576", imageSize720x576},
	{"4096x1800", imageSize4096x1800},
	{"3840x1680", imageSize3840x1680},
	{"2880x1264", imageSize2880x1264},
	{"1024x452", imageSize1024x452},
	{"1920x832", imageSize1920x832},
	{"1280x560", imageSize1280x560},
	{"3072x1728", imageSize3072x1728},
	{"432x240", imageSize432x240},
	{"784x440", imageSize784x440},
	{"2544x1920", imageSize2544x1920},
	{"3008x2264", imageSize3008x2264},
	{"4096x1024", imageSize4096x1024},
	{"704x288", imageSize704x288},
	{"1408x576", imageSize1408x576},
	{"2560x720", imageSize2560x720},
	{"2560x960", imageSize2560x960},
	{"2560x1024", imageSize2560x1024},
	{"3840x1080", imageSize3840x1080},
	{"1936x1452", imageSize1936x1452},
}};

// Parallel to kNames: rows 0 to 34 repeat the primary names, seven of them
// with an alias in their place; the later rows are empty. An alias may name
// another type than its row ("NATIVE" is 640x512).
constexpr NameTable aliasesFromNames()
{
	NameTable table = {};
	for (int i = 0; i <= imageSize2448x2048; ++i)
		table[i] = kNames[i];
	table[imageSize1280x960] = {"1_3M", imageSize1280x960};
	table[imageSize1872x1408] = {"2_5M", imageSize1872x1408};
	table[imageSize3744x1408] = {"5M", imageSize3744x1408};
	table[imageSize2048x1536] = {"3M", imageSize2048x1536};
	table[imageSize2560x1920] = {"5_1M", imageSize2560x1920};
	table[imageSize1920x1440] = {"NATIVE", imageSize640x512};
	table[imageSize2448x2048] = {"HVGAW", imageSize640x360};
	return table;
}
constexpr NameTable kAliases = aliasesFromNames();

// The size a WIDTHxHEIGHT name spells; (0, 0) for any other name.
constexpr Pixels pixelsOfName(const char* name)
{
	int width = 0;
	int i = 0;
	for (; name[i] >= '0' && name[i] <= '9'; ++i)
		width = width * 10 + (name[i] - '0');
	if (i == 0 || name[i] != 'x')
		return {0, 0};
	int height = 0;
	int j = i + 1;
	for (; name[j] >= '0' && name[j] <= '9'; ++j)
		height = height * 10 + (name[j] - '0');
	if (j == i + 1 || name[j] != '\0')
		return {0, 0};
	return {width, height};
}

// Sizes under PAL: every WIDTHxHEIGHT name has the size it spells (in all
// three tables); the other names have these.
constexpr PixelTable palPixels()
{
	PixelTable table = {};
	for (int i = 0; i < imageSizeTypeCount; ++i)
		table[i] = pixelsOfName(kNames[i].name);
	table[imageSizeD1] = {704, 576};
	table[imageSizeHD1] = {352, 576};
	table[imageSizeBCIF] = {704, 288};
	table[imageSizeCIF] = {352, 288};
	table[imageSizeQCIF] = {176, 144};
	table[imageSizeVGA] = {640, 480};
	table[imageSizeQVGA] = {320, 240};
	table[imageSizeSVCD] = {480, 480};
	table[imageSizeQQVGA] = {160, 128};
	table[imageSizeSVGA] = {800, 592};
	table[imageSizeXVGA] = {1024, 768};
	table[imageSizeWXGA] = {1280, 800};
	table[imageSizeSXGA] = {1280, 1024};
	table[imageSizeWSXGA] = {1600, 1024};
	table[imageSizeUXGA] = {1600, 1200};
	table[imageSizeWUXGA] = {1920, 1200};
	table[imageSizeND1] = {240, 192};
	table[imageSize720P] = {1280, 720};
	table[imageSize1080P] = {1920, 1080};
	table[imageSize960H] = {960, 576};
	table[imageSizeDV720P] = {960, 720};
	table[imageSizeWVGA] = {800, 480};
	table[imageSize1080N] = {960, 1080};
	return table;
}
constexpr PixelTable kPalPixels = palPixels();

// Sizes under NTSC: those of PAL, except that the analogue types with 576,
// 288 or 144 lines under PAL have 480, 240 or 120 here.
constexpr PixelTable ntscFromPal()
{
	PixelTable table = kPalPixels;
	table[imageSizeD1] = {704, 480};
	table[imageSizeHD1] = {352, 480};
	table[imageSizeBCIF] = {704, 240};
	table[imageSizeCIF] = {352, 240};
	table[imageSizeQCIF] = {176, 120};
	table[imageSize960H] = {960, 480};
	return table;
}
constexpr PixelTable kNtscPixels = ntscFromPal();

// A short table fails to compile here rather than read a null name.
static_assert(kNames.back().name != nullptr && kNames.back().type == imageSize1936x1452, "a name row is missing");
static_assert(kAliases[34].name != nullptr && kAliases[35].name == nullptr, "aliases fill rows 0 to 34");
constexpr bool everyTypeHasASize(const PixelTable& table)
{
	for (const Pixels& pixels : table)
		if (pixels.width <= 0 || pixels.height <= 0)
			return false;
	return true;
}
static_assert(everyTypeHasASize(kPalPixels), "a name that spells no size needs a row in palPixels");

// The third standard has the sizes of PAL.
constexpr PixelTable kThirdPixels = kPalPixels;

const PixelTable* const kPixelTables[] = {&kPalPixels, &kNtscPixels, &kThirdPixels};
const int kStandardCount = static_cast<int>(sizeof(kPixelTables) / sizeof(kPixelTables[0]));

bool validType(ImageSizeType type)
{
	return type >= 0 && type < imageSizeTypeCount;
}

bool validStandard(VideoStandard standard)
{
	return standard >= 0 && standard < kStandardCount;
}

bool findType(int width, int height, ImageSizeType& type)
{
	for (const PixelTable* table : kPixelTables) {
		for (int i = 0; i < imageSizeTypeCount; ++i) {
			if ((*table)[i].width == width && (*table)[i].height == height) {
				type = static_cast<ImageSizeType>(i);
				return true;
			}
		}
	}
	return false;
}

} // namespace

bool getImageSizePixels(ImageSizeType type, VideoStandard standard, int& width, int& height)
{
	if (!validType(type) || !validStandard(standard)) {
		return false;
	}
	const Pixels& pixels = (*kPixelTables[standard])[type];
	width = pixels.width;
	height = pixels.height;
	return true;
}

bool getImageSizePixels(std::string& name, VideoStandard standard, int& width, int& height)
{
	ImageSizeType type;
	if (!validStandard(standard) || !getImageSizeType(name, type)) {
		return false;
	}
	return getImageSizePixels(type, standard, width, height);
}

bool getImageSizeType(ImageSizeType type, std::string& name)
{
	if (!validType(type)) {
		return false;
	}
	name = kNames[type].name;
	return true;
}

bool getImageSizeType(int width, int height, ImageSizeType& type)
{
	return findType(width, height, type);
}

bool getImageSizeType(int width, int height, std::string& name)
{
	ImageSizeType type;
	if (!findType(width, height, type)) {
		return false;
	}
	name = kNames[type].name;
	return true;
}

bool getImageSizeType(const std::string& name, ImageSizeType& type)
{
	for (int i = 0; i < imageSizeTypeCount; ++i) {
		if (name == kNames[i].name) {
			type = kNames[i].type;
			return true;
		}
		if (kAliases[i].name != nullptr && name == kAliases[i].name) {
			type = kAliases[i].type;
			return true;
		}
	}
	return false;
}

} // namespace Stream
} // namespace Mirox
