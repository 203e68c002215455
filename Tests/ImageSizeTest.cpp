#include "ImageSize.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace Mirox {
namespace Stream {
namespace {

const VideoStandard kStandards[] = {videoStandardPal, videoStandardNtsc, videoStandardPalSizes};

// The primary names, by type, as configurations spell them.
const char* const kPrimaryNames[imageSizeTypeCount] = {
	"D1", "HD1", "BCIF", "CIF", "QCIF", "VGA", "QVGA", "SVCD", // 0
	"QQVGA", "SVGA", "XVGA", "WXGA", "SXGA", "WSXGA", "UXGA", "WUXGA", // 8
	"ND1", "720P", "1080P", "1280x960", "1872x1408", "3744x1408", "2048x1536", "2432x2048", // 16
	"1216x1024", "1408x1024", "3296x2472", "2560x1920", "960H", "DV720P", "2560x1600", "2336x1752", // 24
	"2592x2048", "1920x1440", "2448x2048", "2752x2208", "WVGA", "3840x2160", "4096x2160", "3072x2048", // 32
	"2048x2048", "2304x1296", "4000x3000", "2880x2880", "2880x2160", "640x360", "320x180", "3648x2736", // 40
	"2592x1520", "2560x2048", "1920x1088", "2560x1440", "2048x1520", "2592x2592", "3392x2008", "2592x1944", // 48
	"640x512", "320x256", "2688x1520", "2912x2336", "960x540", "800x448", "720x404", "480x272", // 56
	"320x320", "352x360", "480x480", "512x256", "512x512", "576x576", "640x320", "640x640", // 64
	"704x256", "704x320", "720x360", "720x720", "768x768", "960x480", "960x960", "1024x512", // 72
	"1024x1024", "1152x576", "1152x1152", "1216x1216", "1280x480", "1440x360", "1536x768", "1536x1536", // 80
	"1920x960", "1920x1920", "2048x512", "2144x1072", "2304x576", "2304x1152", "2304x2304", "2432x1216", // 88
	"2432x2432", "3072x768", "3840x960", "4288x1072", "4608x1152", "4864x1216", "1072x1072", "2144x2144", // 96
	"336x256", "1080N", "4096x832", "3840x780", "2560x520", "1024x208", "1280x260", "720x576", // 104
	"4096x1800", "3840x1680", "2880x1264", "1024x452", "1920x832", "1280x560", "3072x1728", "432x240", // 112
	"784x440", "2544x1920", "3008x2264", "4096x1024", "704x288", "1408x576", "2560x720", "2560x960", // 120
	"2560x1024", "3840x1080", "1936x1452", // 128
};

// The types whose names are not WIDTHxHEIGHT, with their sizes under PAL
// (and the third standard) and under NTSC.
struct NamedSize
{
	const char* name;
	int type;
	int palWidth;
	int palHeight;
	int ntscWidth;
	int ntscHeight;
};

const NamedSize kNamedSizes[] = {
	{"D1", 0, 704, 576, 704, 480},
	{"HD1", 1, 352, 576, 352, 480},
	{"BCIF", 2, 704, 288, 704, 240},
	{"CIF", 3, 352, 288, 352, 240},
	{"QCIF", 4, 176, 144, 176, 120},
	{"VGA", 5, 640, 480, 640, 480},
	{"QVGA", 6, 320, 240, 320, 240},
	{"SVCD", 7, 480, 480, 480, 480},
	{"QQVGA", 8, 160, 128, 160, 128},
	{"SVGA", 9, 800, 592, 800, 592},
	{"XVGA", 10, 1024, 768, 1024, 768},
	{"WXGA", 11, 1280, 800, 1280, 800},
	{"SXGA", 12, 1280, 1024, 1280, 1024},
	{"WSXGA", 13, 1600, 1024, 1600, 1024},
	{"UXGA", 14, 1600, 1200, 1600, 1200},
	{"WUXGA", 15, 1920, 1200, 1920, 1200},
	{"ND1", 16, 240, 192, 240, 192},
	{"720P", 17, 1280, 720, 1280, 720},
	{"1080P", 18, 1920, 1080, 1920, 1080},
	{"960H", 28, 960, 576, 960, 480},
	{"DV720P", 29, 960, 720, 960, 720},
	{"WVGA", 36, 800, 480, 800, 480},
	{"1080N", 105, 960, 1080, 960, 1080},
};

const NamedSize* findNamedSize(int type)
{
	for (const NamedSize& row : kNamedSizes) {
		if (row.type == type) {
			return &row;
		}
	}
	return nullptr;
}

// Splits a name of the form WIDTHxHEIGHT (digits, the letter x, digits).
bool parseWidthByHeight(const std::string& name, int& width, int& height)
{
	const std::string::size_type x = name.find('x');
	if (x == std::string::npos || x == 0 || x + 1 == name.size()) {
		return false;
	}
	for (std::string::size_type i = 0; i < name.size(); ++i) {
		if (i != x && !std::isdigit(static_cast<unsigned char>(name[i]))) {
			return false;
		}
	}
	width = std::atoi(name.substr(0, x).c_str());
	height = std::atoi(name.substr(x + 1).c_str());
	return true;
}

// One row of the name table: its name, the way back from the name, and its
// size under every standard.
class ImageSizeRowTest : public ::testing::TestWithParam<int>
{
};

TEST_P(ImageSizeRowTest, NameAndSizesFollowTheTable)
{
	const ImageSizeType type = static_cast<ImageSizeType>(GetParam());
	std::string name;
	ASSERT_TRUE(getImageSizeType(type, name));
	EXPECT_EQ(name, kPrimaryNames[type]);

	ImageSizeType found = imageSizeD1;
	ASSERT_TRUE(getImageSizeType(name, found));
	EXPECT_EQ(found, type);

	int width[3];
	int height[3];
	if (parseWidthByHeight(name, width[0], height[0])) {
		ASSERT_EQ(findNamedSize(type), nullptr) << "a WIDTHxHEIGHT name in the table of named sizes";
		width[1] = width[2] = width[0];
		height[1] = height[2] = height[0];
	} else {
		const NamedSize* row = findNamedSize(type);
		ASSERT_NE(row, nullptr) << "no size given for " << name;
		ASSERT_EQ(name, row->name);
		width[0] = width[2] = row->palWidth;
		height[0] = height[2] = row->palHeight;
		width[1] = row->ntscWidth;
		height[1] = row->ntscHeight;
	}
	for (int standard = 0; standard < 3; ++standard) {
		SCOPED_TRACE(testing::Message() << "standard " << standard);
		int w = -1;
		int h = -1;
		ASSERT_TRUE(getImageSizePixels(type, kStandards[standard], w, h));
		EXPECT_EQ(w, width[standard]);
		EXPECT_EQ(h, height[standard]);
		w = h = -1;
		ASSERT_TRUE(getImageSizePixels(name, kStandards[standard], w, h));
		EXPECT_EQ(w, width[standard]);
		EXPECT_EQ(h, height[standard]);
	}
}

INSTANTIATE_TEST_SUITE_P(EveryType, ImageSizeRowTest, ::testing::Range(0, imageSizeTypeCount),
	[](const ::testing::TestParamInfo<int>& info) {
		return std::to_string(info.param) + "_" + kPrimaryNames[info.param];
	});

TEST(ImageSizeTest, AliasesNameTheirTypes)
{
	struct Alias
	{
		const char* name;
		ImageSizeType type;
		int width;
		int height;
	};
	const Alias aliases[] = {
		{"1_3M", imageSize1280x960, 1280, 960},
		{"2_5M", imageSize1872x1408, 1872, 1408},
		{"5M", imageSize3744x1408, 3744, 1408},
		{"3M", imageSize2048x1536, 2048, 1536},
		{"5_1M", imageSize2560x1920, 2560, 1920},
		{"NATIVE", imageSize640x512, 640, 512},
		{"HVGAW", imageSize640x360, 640, 360},
	};
	for (const Alias& alias : aliases) {
		SCOPED_TRACE(alias.name);
		ImageSizeType type = imageSizeD1;
		ASSERT_TRUE(getImageSizeType(std::string(alias.name), type));
		EXPECT_EQ(type, alias.type);
		std::string name = alias.name;
		int width = 0;
		int height = 0;
		ASSERT_TRUE(getImageSizePixels(name, videoStandardNtsc, width, height));
		EXPECT_EQ(width, alias.width);
		EXPECT_EQ(height, alias.height);
		EXPECT_EQ(name, alias.name);
		// The way back gives the primary name, never the alias.
		ASSERT_TRUE(getImageSizeType(type, name));
		EXPECT_EQ(name, kPrimaryNames[alias.type]);
	}
}

TEST(ImageSizeTest, SizeSearchTriesPalThenNtscThenTheThird)
{
	struct Search
	{
		int width;
		int height;
		ImageSizeType type;
	};
	const Search searches[] = {
		{704, 576, imageSizeD1},
		{704, 480, imageSizeD1},     // only NTSC has it
		{352, 480, imageSizeHD1},    // only NTSC has it
		{176, 120, imageSizeQCIF},   // only NTSC has it
		{704, 288, imageSizeBCIF},   // before 704x288
		{480, 480, imageSizeSVCD},   // before 480x480
		{960, 480, imageSize960x480}, // PAL's 960x480 before NTSC's 960H
		{960, 576, imageSize960H},
		{800, 592, imageSizeSVGA},
		{1280, 720, imageSize720P},
		{960, 1080, imageSize1080N},
		{640, 512, imageSize640x512},
		{1936, 1452, imageSize1936x1452},
	};
	for (const Search& search : searches) {
		SCOPED_TRACE(testing::Message() << search.width << "x" << search.height);
		ImageSizeType type = imageSize1936x1452;
		ASSERT_TRUE(getImageSizeType(search.width, search.height, type));
		EXPECT_EQ(type, search.type);
		std::string name;
		ASSERT_TRUE(getImageSizeType(search.width, search.height, name));
		EXPECT_EQ(name, kPrimaryNames[search.type]);
	}
}

TEST(ImageSizeTest, UnknownSizesAndNamesLeaveTheOutputs)
{
	const int sizes[][2] = {{800, 600}, {0, 0}, {-704, -576}, {576, 704}};
	for (const auto& size : sizes) {
		ImageSizeType type = imageSize2560x720;
		std::string name = "unchanged";
		EXPECT_FALSE(getImageSizeType(size[0], size[1], type));
		EXPECT_FALSE(getImageSizeType(size[0], size[1], name));
		EXPECT_EQ(type, imageSize2560x720);
		EXPECT_EQ(name, "unchanged");
	}
	// Names compare exactly: case, spaces and the letter X count.
	const char* const names[] = {"d1", "native", "Hvgaw", "1280X960", "D1 ", " D1", "", "5m", "D"};
	for (const char* text : names) {
		SCOPED_TRACE(text);
		ImageSizeType type = imageSize2560x720;
		EXPECT_FALSE(getImageSizeType(std::string(text), type));
		EXPECT_EQ(type, imageSize2560x720);
		std::string name = text;
		int width = 7;
		int height = 9;
		EXPECT_FALSE(getImageSizePixels(name, videoStandardPal, width, height));
		EXPECT_EQ(width, 7);
		EXPECT_EQ(height, 9);
	}
}

TEST(ImageSizeTest, TypesAndStandardsOutOfRangeFail)
{
	std::string name = "unchanged";
	int width = 7;
	int height = 9;
	for (int value : {imageSizeTypeCount, imageSizeTypeCount + 1, 255, -1}) {
		SCOPED_TRACE(value);
		const ImageSizeType type = static_cast<ImageSizeType>(value);
		EXPECT_FALSE(getImageSizeType(type, name));
		for (VideoStandard standard : kStandards) {
			EXPECT_FALSE(getImageSizePixels(type, standard, width, height));
		}
	}
	for (int value : {3, 4, -1}) {
		SCOPED_TRACE(value);
		const VideoStandard standard = static_cast<VideoStandard>(value);
		EXPECT_FALSE(getImageSizePixels(imageSizeD1, standard, width, height));
		std::string d1 = "D1";
		EXPECT_FALSE(getImageSizePixels(d1, standard, width, height));
	}
	EXPECT_EQ(name, "unchanged");
	EXPECT_EQ(width, 7);
	EXPECT_EQ(height, 9);

	// The last type is in range.
	ASSERT_TRUE(getImageSizeType(imageSize1936x1452, name));
	EXPECT_EQ(name, "1936x1452");
	ASSERT_TRUE(getImageSizePixels(imageSize1936x1452, videoStandardPalSizes, width, height));
	EXPECT_EQ(width, 1936);
	EXPECT_EQ(height, 1452);
}

} // namespace
} // namespace Stream
} // namespace Mirox
