// The one redaction rule of log lines and output, as streamhost, the sources
// and the library use it: user information wherever an '@' could end it,
// secret query values and secret JSON members in any letter case.

#include "Redaction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "LiveConfig.h"

namespace Mirox {
namespace Redaction {
namespace {

struct TextCase
{
	std::string given;
	std::string shown;
};

TEST(RedactionTest, UrlsLoseTheirCredentials)
{
	const std::vector<TextCase> cases = {
	    {"rtsp://admin:s3cret@10.0.0.5:554/live", "rtsp://***@10.0.0.5:554/live"},
	    {"rtsp://admin:p@ss@cam/x", "rtsp://***@cam/x"},
	    {"rtsp://admin@cam/x", "rtsp://***@cam/x"},
	    {"rtsp://admin:se#cret@cam/x", "rtsp://***@cam/x"},
	    // The tail of the password, read as a query without names, goes too.
	    {"rtsp://admin:pa?ss@cam/x", "rtsp://***"},
	    {"rtsp://admin:a/b@cam/x", "rtsp://***@cam/x"},
	    {"cannot reach rtsp://a:one@cam1/x or rtsp://b:two@cam2/y", "cannot reach rtsp://***@cam2/y"},
	    {"rtsp://cam/x@y", "rtsp://***@y"}, // masking too much beats leaking
	    {"http://cam/stream?user=a&password=hunter2&res=720", "http://cam/stream?user=a&password=***&res=720"},
	    {"http://cam/s?token=abc#frag", "http://cam/s?token=***#frag"},
	    {"rtsp://cam:554/live", "rtsp://cam:554/live"},
	    {"not a url", "not a url"},
	    {"operator@example.com", "operator@example.com"},
	    {"", ""},
	};
	for (const TextCase& c : cases)
		EXPECT_EQ(redactText(c.given), c.shown) << c.given;
}

// Texts that went through the three rules of old with a secret left in them.
TEST(RedactionTest, FoundLeaksAreClosed)
{
	const std::vector<TextCase> cases = {
	    // A query secret with a raw '@': its tail is hidden with it.
	    {"rtsp://127.0.0.1:8554/live/ch0/main?user=admin&password=qp@QryTail_W0", "rtsp://***"},
	    // User information in front of the first "://", or without "//".
	    {"rtsp:/admin:Secret1@host/live", "rtsp:/***@host/live"},
	    {"rtsp:/admin:Secret2@127.0.0.1:1/x?next=rtsp://h", "rtsp:/***@127.0.0.1:1/x?next=rtsp://h"},
	    {"rtsp:admin:Secret3@host/live", "***@host/live"},
	    {"live rtsp:/admin:Secret4@host/live", "live rtsp:/***@host/live"},
	    {"user:Secret5@host/x", "***@host/x"},
	    // A text that begins with "://".
	    {"://admin:Secret6@host/x", "://***@host/x"},
	    // Several '@', before and after a scheme.
	    {"a@b rtsp:/u:Secret7@c@host/x", "a@b rtsp:/***@host/x"},
	    {"u:Secret8@rtsp://host/x", "***@rtsp://host/x"},
	    // A '?' and '#' before the first ':' (found by UrlFuzz): the query is
	    // also read where FFmpeg's splitter finds it.
	    {"x?y#://h/live?pass=Secret9 two/Secret10#f", "x?***#://h/live?pass=***#f"},
	};
	for (const TextCase& c : cases)
		EXPECT_EQ(redactText(c.given), c.shown) << c.given;
}

TEST(RedactionTest, SecretParametersInAnyCaseAndPlaceLoseTheirValues)
{
	const std::vector<TextCase> cases = {
	    {"rtsp://h/x?PassWord=a1&TOKEN=b2&ApiKey=c3&sig=d4&mode=e5",
	     "rtsp://h/x?PassWord=***&TOKEN=***&ApiKey=***&sig=***&mode=e5"},
	    // What follows a ';' may still belong to the value.
	    {"rtsp://h/x?p%61ss=a1&x-Auth=b2;c3&PSK=d4;mode=e5", "rtsp://h/x?p%61ss=***&x-Auth=***&PSK=***"},
	    {"rtsp://h/x?mode=a1;PSK=d4", "rtsp://h/x?mode=a1;PSK=***"},
	    // A parameter without a name may be a key of its own.
	    {"rtsp://h/x?T0ken&&a=1", "rtsp://h/x?***&&a=1"},
	    // Outside a query, and after a fragment, too.
	    {"rtsp://h/x;password=a1", "rtsp://h/x;password=***"},
	    {"rtsp://h/x?a=1#&token=b2", "rtsp://h/x?a=1#&token=***"},
	    {"bad option password=a1 given", "bad option password=*** given"},
	};
	for (const TextCase& c : cases)
		EXPECT_EQ(redactText(c.given), c.shown) << c.given;
	EXPECT_TRUE(isSecretName("Password"));
	EXPECT_TRUE(isSecretName("PSK"));
	EXPECT_TRUE(isSecretName("apiToken"));
	EXPECT_TRUE(isSecretName("p%77d"));
	EXPECT_FALSE(isSecretName("Address"));
	EXPECT_FALSE(isSecretName("UserName"));
}

TEST(RedactionTest, LogTextsAreCutAndEscaped)
{
	EXPECT_EQ(redactForLog("rtsp://a:b@h/\r\nAuthorization: Basic c2VjcmV0", 256), "rtsp://***@h/\\x0D...");
	EXPECT_EQ(redactForLog("rtsp://h/\xc3\xa9", 256), "rtsp://h/\\xC3\\xA9");
	EXPECT_EQ(redactForLog("rtsp://h/abcdef", 10), "rtsp://h/a...");
	// A request shown whole, as FFmpeg's RTSP client logs it at trace level.
	EXPECT_EQ(redactText("Sending:\nDESCRIBE rtsp://h/x RTSP/1.0\r\nCSeq: 2\r\nauthorization:  Basic YWRtaW46cHc=\r\n"
	                     "Proxy-Authorization: Digest username=\"a\", response=\"9f0e\"\nUser-Agent: x\r\n"),
	          "Sending:\nDESCRIBE rtsp://h/x RTSP/1.0\r\nCSeq: 2\r\nauthorization:  ***\r\n"
	          "Proxy-Authorization: ***\nUser-Agent: x\r\n");
	EXPECT_EQ(redactText("Authorization:"), "Authorization:");
}

TEST(RedactionTest, ConfigurationsLoseEverySecretAtAnyDepth)
{
	Json::Value config;
	config["DeviceInfo"]["Password"] = "hunter2";
	config["DeviceInfo"]["pAsSwOrD"] = "hunter3";
	config["DeviceInfo"]["UserName"] = "admin";
	config["DeviceInfo"]["VideoInputs"][0]["MainStreamUrl"] = "rtsp://admin:hunter4@cam/live";
	config["DeviceInfo"]["VideoInputs"][0]["ExtraStreamUrl"] = "://admin:hunter5@cam/live";
	config["DeviceInfo"]["ProtocolType"] = "rtsp:/admin:hunter6@cam/live";
	config["Encrypt"]["PSK"] = "0123456789abcdef";
	config["Encrypt"]["Level"] = "IFrame256";
	config["Auth"]["Mode"] = "digest";
	config["Auth"]["Secret"] = "hunter7";
	config["X-Auth"] = "hunter8";
	config["apiToken"] = 7;
	config["rtsp://u:hunter9@h/"] = 1;
	const Json::Value redacted = redactJson(config);
	const std::string text = Json::writeString(Json::StreamWriterBuilder(), redacted);
	for (const char* secret : {"hunter", "0123456789abcdef"})
		EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
	EXPECT_NE(text.find("admin"), std::string::npos) << "the user name is no secret: " << text;
	EXPECT_NE(text.find("IFrame256"), std::string::npos) << text;
	EXPECT_EQ(redacted["Auth"]["Mode"], Json::Value("digest")) << text;
	EXPECT_EQ(redacted["apiToken"], Json::Value(kMask)) << text;
}

TEST(RedactionTest, StreamhostDescribesAChannelWithoutTheSecretsOfAnyMember)
{
	Json::Value config = StreamHost::urlLiveConfig("rtsp://admin:Secret1@cam/live", 0);
	config["DeviceInfo"]["ProtocolType"] = "rtsp://admin:Secret2@cam/live";
	config["DeviceInfo"]["Address"] = "rtsp:/admin:Secret3@cam/live";
	const std::string text = StreamHost::describeLiveConfig(config);
	EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
	EXPECT_NE(text.find("rtsp://***@cam/live device"), std::string::npos) << text;
	// An unchecked configuration may hold a secret in any text (found by ConfigFuzz).
	const std::string local = StreamHost::describeLiveConfig(
	    Json::Value(StreamHost::localLiveConfig(1, "Main?token=Secret4")));
	EXPECT_EQ(local.find("Secret"), std::string::npos) << local;
	EXPECT_NE(local.find("channel 1 Main?token=***"), std::string::npos) << local;
}

} // namespace
} // namespace Redaction
} // namespace Mirox
