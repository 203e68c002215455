#include "Redaction.h"

#include <gtest/gtest.h>
#include <json/writer.h>

namespace Mirox {
namespace StreamHost {
namespace {

TEST(RedactionTest, UrlsLoseTheirCredentials)
{
	const std::pair<const char*, const char*> cases[] = {
	    {"rtsp://admin:s3cret@10.0.0.5:554/live", "rtsp://***@10.0.0.5:554/live"},
	    {"rtsp://admin:p@ss@cam/x", "rtsp://***@cam/x"},
	    {"rtsp://admin@cam/x", "rtsp://***@cam/x"},
	    {"rtsp://admin:se#cret@cam/x", "rtsp://***@cam/x"},
	    {"rtsp://admin:pa?ss@cam/x", "rtsp://***@cam/x"},
	    {"rtsp://admin:a/b@cam/x", "rtsp://***@cam/x"},
	    {"cannot reach rtsp://a:one@cam1/x or rtsp://b:two@cam2/y", "cannot reach rtsp://***@cam2/y"},
	    {"rtsp://cam/x@y", "rtsp://***@y"}, // masking too much beats leaking
	    {"http://cam/stream?user=a&password=hunter2&res=720", "http://cam/stream?user=a&password=***&res=720"},
	    {"http://cam/s?token=abc#frag", "http://cam/s?token=***#frag"},
	    {"rtsp://cam:554/live", "rtsp://cam:554/live"},
	    {"not a url", "not a url"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(redactUrl(c.first), c.second) << c.first;
}

TEST(RedactionTest, ConfigurationsLoseEverySecretAtAnyDepth)
{
	Json::Value config;
	config["DeviceInfo"]["Password"] = "hunter2";
	config["DeviceInfo"]["UserName"] = "admin";
	config["DeviceInfo"]["VideoInputs"][0]["MainStreamUrl"] = "rtsp://admin:hunter2@cam/live";
	config["Encrypt"]["PSK"] = "0123456789abcdef";
	config["Encrypt"]["Level"] = "IFrame256";
	config["apiToken"] = 7;
	const std::string text = Json::writeString(Json::StreamWriterBuilder(), redactJson(config));
	EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
	EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
	EXPECT_NE(text.find("admin"), std::string::npos) << "the user name is no secret: " << text;
	EXPECT_NE(text.find("IFrame256"), std::string::npos) << text;
	EXPECT_TRUE(isSecretKey("Password"));
	EXPECT_TRUE(isSecretKey("PSK"));
	EXPECT_TRUE(isSecretKey("apiToken"));
	EXPECT_FALSE(isSecretKey("Address"));
}

} // namespace
} // namespace StreamHost
} // namespace Mirox
