#include "LiveConfig.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "TestVideo.h"

namespace Mirox {
namespace StreamHost {
namespace {

Json::Value parse(const std::string& text)
{
	Json::Value value;
	Json::CharReaderBuilder builder;
	std::string errors;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
	return value;
}

const char kGeneral[] = R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 0,
  "DeviceInfo": {"ProtocolType": "General", "Address": "10.0.0.5", "Port": 554, "UserName": "admin",
                 "Password": "hunter2",
                 "VideoInputs": [{"MainStreamUrl": "rtsp://admin:hunter2@10.0.0.5/live", "ServiceType": "TCP"}]},
  "Encrypt": {"Level": "IFrame256", "Algorithm": "AES", "PSK": "0123456789abcdef", "Exchange": "PSK",
              "Unvarnished": false}})";

TEST(LiveConfigTest, AcceptsTheConfigurationsTheHelperTakes)
{
	for (const char* text : {R"({"VideoChannel": 0, "VideoStream": "Main"})",
	                         R"({"VideoChannel": 3, "VideoStream": "Extra1", "DeviceInfo": {}})",
	                         R"({"VideoChannel": 1, "VideoStream": "Talkback",
	                             "DeviceInfo": {"ProtocolType": "Mirox3", "Address": "cam", "Port": 34567}})",
	                         kGeneral}) {
		std::string error, warnings;
		EXPECT_TRUE(checkLiveConfig(parse(text), error, warnings)) << error << "\n" << text;
		EXPECT_EQ(warnings, "") << text;
	}
	std::string error, warnings;
	EXPECT_TRUE(checkLiveConfig(localLiveConfig(2), error, warnings)) << error;
	EXPECT_TRUE(checkLiveConfig(urlLiveConfig("rtsp://host/x"), error, warnings)) << error;
}

struct BadCase
{
	const char* text;
	const char* key; ///< the path the error must name
	const char* problem;
};

TEST(LiveConfigTest, ErrorsNameTheOffendingKey)
{
	const BadCase cases[] = {
	    {R"({"VideoStream": "Main"})", "\"VideoChannel\"", "missing"},
	    {R"({"VideoChannel": "0", "VideoStream": "Main"})", "\"VideoChannel\"", "found the text \"0\""},
	    {R"({"VideoChannel": -1, "VideoStream": "Main"})", "\"VideoChannel\"", "from 0 to 1023"},
	    {R"({"VideoChannel": 1.5, "VideoStream": "Main"})", "\"VideoChannel\"", "whole number"},
	    {R"({"VideoChannel": 0, "VideoStream": "main"})", "\"VideoStream\"", "one of Main, Extra1"},
	    {R"({"VideoChannel": 0, "VideoStream": 0})", "\"VideoStream\"", "found the number 0"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": []})", "\"DeviceInfo\"", "expected an object"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Address": "x"}})",
	     "\"DeviceInfo.ProtocolType\"", "missing"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "Onvif", "Port": 70000}})",
	     "\"DeviceInfo.Port\"", "from 1 to 65535"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "Onvif", "Port": "554"}})",
	     "\"DeviceInfo.Port\"", "found the text \"554\""},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 0, "DeviceInfo": {"ProtocolType": "General",
	        "VideoInputs": [{"MainStreamUrl": "rtsp://h/x", "ServiceType": "tcp"}]}})",
	     "\"DeviceInfo.VideoInputs[0].ServiceType\"", "one of TCP, UDP, MCAST"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 2, "DeviceInfo": {"ProtocolType": "General",
	        "VideoInputs": [{"MainStreamUrl": "rtsp://h/x"}]}})",
	     "\"Channel\"", "from 0 to 0"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 0, "DeviceInfo": {"ProtocolType": "General",
	        "VideoInputs": [{"ExtraStreamUrl": "rtsp://h/x"}]}})",
	     "\"DeviceInfo.VideoInputs[0].MainStreamUrl\"", "missing"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "Encrypt": {"Algorithm": "RC4"}})", "\"Encrypt.Algorithm\"",
	     "one of AES, DES, 3DES"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "Encrypt": {"Unvarnished": 1}})", "\"Encrypt.Unvarnished\"",
	     "true or false"},
	};
	for (const BadCase& c : cases) {
		std::string error, warnings;
		EXPECT_FALSE(checkLiveConfig(parse(c.text), error, warnings)) << c.text;
		EXPECT_NE(error.find(c.key), std::string::npos) << "error: " << error << "\n" << c.text;
		EXPECT_NE(error.find(c.problem), std::string::npos) << "error: " << error << "\n" << c.text;
	}
}

TEST(LiveConfigTest, SecretsOfAWrongTypeAreNotQuoted)
{
	std::string error, warnings;
	EXPECT_FALSE(checkLiveConfig(parse(R"({"VideoChannel": 0, "VideoStream": "Main",
	    "DeviceInfo": {"ProtocolType": "Onvif", "Password": 987654321}})"),
	                             error, warnings));
	EXPECT_NE(error.find("\"DeviceInfo.Password\""), std::string::npos) << error;
	EXPECT_EQ(error.find("987654321"), std::string::npos) << error;
}

TEST(LiveConfigTest, AUrlUnderTheWrongKeyIsQuotedWithoutItsCredentials)
{
	// The text is quoted to show what was found; a camera URL given where a
	// number or a name belongs must still not show its password.
	for (const char* text : {R"({"VideoChannel": "rtsp://admin:hunter2@cam/live", "VideoStream": "Main"})",
	                         R"({"VideoChannel": 0, "VideoStream": "rtsp://admin:hunter2@cam/live"})"}) {
		std::string error, warnings;
		EXPECT_FALSE(checkLiveConfig(parse(text), error, warnings)) << text;
		EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
		EXPECT_NE(error.find("rtsp://***@cam/live"), std::string::npos) << error;
	}
}

TEST(LiveConfigTest, UnknownKeysAreWarnedAbout)
{
	std::string error, warnings;
	EXPECT_TRUE(checkLiveConfig(parse(R"({"VideoChannel": 0, "VideoStream": "Main", "Colour": 1,
	    "Encrypt": {"Salt": "x"}})"),
	                            error, warnings))
	    << error;
	EXPECT_NE(warnings.find("unknown key \"Colour\""), std::string::npos) << warnings;
	EXPECT_NE(warnings.find("unknown key \"Encrypt.Salt\""), std::string::npos) << warnings;
}

TEST(LiveConfigTest, FilesThatCannotBeReadOrParsedAreNamed)
{
	Testing::CTempDir dir("LiveConfigTest");
	Json::Value config;
	std::string error, warnings;
	EXPECT_FALSE(loadLiveConfig(dir.path() + "/missing.json", config, error, warnings));
	EXPECT_NE(error.find("missing.json: cannot be opened"), std::string::npos) << error;

	const std::string broken = dir.path() + "/broken.json";
	std::ofstream(broken) << "{\n  \"VideoChannel\": 0,\n  \"VideoStream\": \"Main\",,\n}\n";
	EXPECT_FALSE(loadLiveConfig(broken, config, error, warnings));
	EXPECT_NE(error.find("broken.json: not valid JSON (Line 3"), std::string::npos) << error;

	const std::string duplicate = dir.path() + "/duplicate.json";
	std::ofstream(duplicate) << R"({"VideoChannel": 0, "VideoChannel": 1, "VideoStream": "Main"})";
	EXPECT_FALSE(loadLiveConfig(duplicate, config, error, warnings));
	EXPECT_NE(error.find("VideoChannel"), std::string::npos) << error;

	const std::string good = dir.path() + "/good.json";
	std::ofstream(good) << kGeneral;
	ASSERT_TRUE(loadLiveConfig(good, config, error, warnings)) << error;
	EXPECT_EQ(config["DeviceInfo"]["Port"].asInt(), 554);
}

TEST(LiveConfigTest, DescriptionsCarryNoSecret)
{
	const std::string text = describeLiveConfig(parse(kGeneral));
	EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
	EXPECT_NE(text.find("General device"), std::string::npos) << text;
	EXPECT_NE(text.find("rtsp://***@10.0.0.5/live"), std::string::npos) << text;
	EXPECT_EQ(describeLiveConfig(localLiveConfig(1)), "channel 1 Main, local encoder");
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
