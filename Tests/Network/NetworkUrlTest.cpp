// URLs of the network sources: redaction for log lines, encoding, the checks
// before FFmpeg sees a URL, hosts, templates and credentials.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetworkSettings.h"
#include "NetworkUrl.h"
#include "Redaction.h"

namespace Mirox {
namespace Sources {
namespace {

struct RedactCase
{
	std::string url;
	std::string shown;
};

TEST(NetworkUrlTest, RedactionHidesUserInformationAndSecretQueryValues)
{
	const std::vector<RedactCase> cases = {
		{"rtsp://10.0.0.2:554/live/ch0/main", "rtsp://10.0.0.2:554/live/ch0/main"},
		{"rtsp://admin:s3cret@10.0.0.2/live", "rtsp://***@10.0.0.2/live"},
		{"rtsp://admin@10.0.0.2/live", "rtsp://***@10.0.0.2/live"},
		// An '@' encoded into the password, or a raw one: up to the last '@'.
		{"rtsp://a%40b:c@d@host/x", "rtsp://***@host/x"},
		// A '/' in a badly encoded password must not let its tail out.
		{"rtsp://user:pa/ss@host/x", "rtsp://***@host/x"},
		{"user:pass@host/x", "***@host/x"},
		// Nor a raw '#' or '?': the last '@' anywhere ends the user
		// information, and a query is read from either side of it. A path or
		// query with an '@' is hidden more than it needs.
		{"rtsp://admin:se#cret@10.0.0.2/live", "rtsp://***@10.0.0.2/live"},
		{"rtsp://u:p@admin:se#cret@h/x?a=1", "rtsp://***@h/x?a=1"},
		{"rtsp://admin:pa?ss@10.0.0.2/live", "rtsp://***"},
		{"rtsp://admin:pa?pass=x@h/live", "rtsp://***"},
		{"rtsp://h/x?pass=a@b&c=1", "rtsp://***&c=1"},
		{"rtsp://h/x?mail=a@b&pass=p", "rtsp://***@b&pass=***"},
		{"rtsp://h/x?a=b@c?token=t#f", "rtsp://***@c?token=***#f"},
		{"rtsp://h/x?channel=1&password=hunter2&token=abc;Key=k&user=u",
		 "rtsp://h/x?channel=1&password=***&token=***&user=u"},
		{"rtsp://h/x?a=1#frag", "rtsp://h/x?a=1#frag"},
		{"rtsp://h/x?T0ken&&a=1", "rtsp://h/x?***&&a=1"},
		{"rtsp://h/\r\nAuthorization: Basic c2VjcmV0", "rtsp://h/\\x0D..."},
		{"rtsp://h/\xc3\xa9", "rtsp://h/\\xC3\\xA9"},
		{"", ""},
		// User information before the first "://", or with one '/' only.
		{"rtsp:/admin:Secret2@127.0.0.1:1/x?next=rtsp://h", "rtsp:/***@127.0.0.1:1/x?next=rtsp://h"},
		{"rtsp:admin:Secret3@h/x", "***@h/x"},
	};
	for (const RedactCase& item : cases) {
		EXPECT_EQ(redactUrl(item.url), item.shown) << item.url;
	}

	const std::string longUrl = "rtsp://host/" + std::string(5000, 'a');
	const std::string shown = redactUrl(longUrl);
	EXPECT_EQ(shown.size(), kMaxLoggedUrlLength + 3);
	EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

TEST(NetworkUrlTest, PercentEncodingKeepsOnlyUnreservedCharacters)
{
	EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
	EXPECT_EQ(percentEncode("p@ss:w/rd%?#[] "), "p%40ss%3Aw%2Frd%25%3F%23%5B%5D%20");
	EXPECT_EQ(percentEncode(std::string("a\0b", 3)), "a%00b");
	EXPECT_EQ(percentEncode("\xff\r\n"), "%FF%0D%0A");
	EXPECT_EQ(percentEncode("../../etc/passwd"), "..%2F..%2Fetc%2Fpasswd");
}

struct UrlCheckCase
{
	std::string url;
	bool accepted;
};

TEST(NetworkUrlTest, OnlyPrintableUrlsOfNetworkSchemesPass)
{
	const std::vector<UrlCheckCase> cases = {
		{"rtsp://127.0.0.1:554/live", true},
		{"RTSPS://camera.local/live", true},
		{"rtp://239.0.0.1:5004", true},
		{"srtp://10.0.0.1:5004", true},
		{"udp://@:1234", true},
		{"tcp://10.0.0.1:1234", true},
		{"tls://10.0.0.1:1234", true},
		{"", false},
		{"/etc/passwd", false},
		{"file:///etc/passwd", false},
		{"http://10.0.0.1/stream", false},
		{"concat:rtsp://a|rtsp://b", false},
		{"subfile,,start,0,end,0,,:rtsp://a", false},
		{"rtsp://h/x\r\nCSeq: 1", false},
		{"rtsp://h/x y", false},
		{"rtsp://h/\t", false},
		{"rtsp://h/\x7f", false},
		{"rtsp://h/\xc3\xa9", false},
		{"rtsp:/h", false},
		{"rtsp://h/" + std::string(kMaxUrlLength, 'a'), false},
	};
	for (const UrlCheckCase& item : cases) {
		std::string reason;
		EXPECT_EQ(checkStreamUrl(item.url, reason), item.accepted) << redactUrl(item.url);
		EXPECT_EQ(reason.empty(), item.accepted) << redactUrl(item.url);
		// A reason never repeats the URL, which may hold a secret.
		if (!item.url.empty()) {
			EXPECT_EQ(reason.find(item.url), std::string::npos);
		}
	}
}

// FFmpeg ends the host at the first '/', '?' or '#': a password with one of
// them raw would be sent as host, port and path. The reason says what to do.
TEST(NetworkUrlTest, UserInformationWithRawSeparatorsIsRefusedWithAClearReason)
{
	for (const char* url : {"rtsp://admin:Q7z/ss@127.0.0.1:554/live", "rtsp://admin:Q7z?ss@127.0.0.1/live",
	                        "rtsp://admin:Q7z#ss@127.0.0.1/live", "rtsp://h/x?mail=Q7z@b"}) {
		std::string reason;
		EXPECT_FALSE(checkStreamUrl(url, reason)) << url;
		EXPECT_NE(reason.find("user information must be percent-encoded"), std::string::npos) << reason;
		EXPECT_EQ(reason.find("Q7z"), std::string::npos) << reason;
	}
	std::string reason;
	EXPECT_TRUE(checkStreamUrl("rtsp://admin:pa%2Fss%40x@127.0.0.1:554/live", reason)) << reason;
	EXPECT_TRUE(checkStreamUrl("rtsp://admin:p@ss@127.0.0.1:554/live?a=1", reason)) << reason;
	EXPECT_FALSE(checkStreamUrl("rtsp:/admin:pw@127.0.0.1/live", reason));
	EXPECT_FALSE(checkStreamUrl("rtsp://u:" + std::string(kMaxUserInfoLength, 'x') + "@h/x", reason));
}

TEST(NetworkUrlTest, CredentialsGoIntoTheAuthorityEncodedUnlessTheUrlHasItsOwn)
{
	std::string result;
	std::string reason;
	ASSERT_TRUE(addCredentials("rtsp://h:554/x", "ad min", "p@ss:w/rd", result, reason));
	EXPECT_EQ(result, "rtsp://ad%20min:p%40ss%3Aw%2Frd@h:554/x");
	ASSERT_TRUE(addCredentials("rtsp://h/x", "user", "", result, reason));
	EXPECT_EQ(result, "rtsp://user@h/x");
	ASSERT_TRUE(addCredentials("rtsp://h/x", "", "only", result, reason));
	EXPECT_EQ(result, "rtsp://:only@h/x");
	ASSERT_TRUE(addCredentials("rtsp://h/x", nullptr, nullptr, result, reason));
	EXPECT_EQ(result, "rtsp://h/x");
	ASSERT_TRUE(addCredentials("rtsp://own:pw@h/x", "user", "other", result, reason));
	EXPECT_EQ(result, "rtsp://own:pw@h/x");
	// A URL's own password with a raw '#' or '?' is still its own: no second
	// user information goes in front of it.
	for (const char* own : {"rtsp://own:p#w@h/x", "rtsp://own:p?w@h/x", "rtsp://own:p/w@h/x"}) {
		ASSERT_TRUE(addCredentials(own, "user", "other", result, reason));
		EXPECT_EQ(result, own);
		EXPECT_TRUE(hasUserInfo(own)) << own;
	}
	EXPECT_FALSE(hasUserInfo("rtsp://h:554/x?a=1#b"));

	const std::string longSecret(kMaxUserInfoLength, 'x');
	EXPECT_FALSE(addCredentials("rtsp://h/x", "u", longSecret.c_str(), result, reason));
	EXPECT_EQ(reason.find(longSecret), std::string::npos);
	EXPECT_FALSE(addCredentials("no-scheme", "u", "p", result, reason));
	// The credentials go after the scheme FFmpeg reads, never after a "://"
	// further on.
	for (const char* url : {"rtsp:/h/x?next=rtsp://g", "rtsp:h/x?next=rtsp://g", "://h/x"}) {
		EXPECT_FALSE(addCredentials(url, "u", "p", result, reason)) << url << " gave " << result;
	}
}

// streamhost quotes a refusal as the sources logged it, with the redacted
// URL, and the whole line goes through the redaction rule again: the reason
// must come out of it as it went in (inputs that once leaked a secret).
TEST(NetworkUrlTest, AReasonSurvivesTheRedactionOfTheLineThatQuotesIt)
{
	for (const char* url : {"rtsp://127.0.0.1:8554/live/ch0/main?user=admin&password=qp@QryTail_W0",
	                        "rtsp:/admin:Secret1@host/live", "rtsp:/admin:Secret2@127.0.0.1:1/x?next=rtsp://h",
	                        "://admin:Secret4@host/x", "rtsp://admin:pa/ssSecret5@127.0.0.1:554/live",
	                        "http://admin:Secret6@h/x", "rtsp://h/x\r\nX: y"}) {
		std::string reason;
		ASSERT_FALSE(checkStreamUrl(url, reason)) << redactUrl(url);
		const std::string logged = "Sources/NetworkStreamSourceFactory:48: General.MediaRealStream: " + reason +
		                           ": " + redactUrl(url);
		const std::string shown = Redaction::redactText("live: the stream sources refuse the URL: " + logged);
		EXPECT_NE(shown.find(reason), std::string::npos) << shown;
		for (const char* secret : {"Secret", "QryTail", "ssSecret"})
			EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
	}
}

struct HostCase
{
	const char* address;
	bool accepted;
	std::string host;
};

TEST(NetworkUrlTest, HostsAreNamesOrAddressesAndIpv6GoesInBrackets)
{
	const std::vector<HostCase> cases = {
		{"127.0.0.1", true, "127.0.0.1"},
		{"camera-1.site_a.local", true, "camera-1.site_a.local"},
		{"::1", true, "[::1]"},
		{"[fe80::1]", true, "[fe80::1]"},
		{"fe80::1%eth0", false, ""},
		{nullptr, false, ""},
		{"", false, ""},
		{"10.0.0.1/evil", false, ""},
		{"user@10.0.0.1", false, ""},
		{"10.0.0.1:554", false, ""},
		{"host\r\nX: y", false, ""},
		{"host name", false, ""},
		{"[]", false, ""},
		{"[::1", false, ""},
	};
	for (const HostCase& item : cases) {
		std::string host;
		EXPECT_EQ(formatHost(item.address, host), item.accepted) << (item.address ? item.address : "(null)");
		if (item.accepted) {
			EXPECT_EQ(host, item.host);
		}
	}
	std::string host;
	EXPECT_FALSE(formatHost(std::string(300, 'a').c_str(), host));
}

TEST(NetworkUrlTest, TemplatesExpandTheirPlaceholders)
{
	UrlFields fields;
	fields.host = "[::1]";
	fields.port = 8554;
	fields.channel = 12;
	fields.stream = streamPathName(Stream::streamTypeExtra2);
	std::string url;
	ASSERT_TRUE(expandUrlTemplate(NetworkSettings().liveUrlTemplate, fields, url));
	EXPECT_EQ(url, "rtsp://[::1]:8554/live/ch12/extra2");

	fields.port = 0;
	ASSERT_TRUE(expandUrlTemplate("rtsp://{address}:{port}/a", fields, url));
	EXPECT_EQ(url, "rtsp://[::1]:554/a");
	ASSERT_TRUE(expandUrlTemplate("rtsps://{address}:{port}/a", fields, url));
	EXPECT_EQ(url, "rtsps://[::1]:322/a");

	fields.file = "2024/01 clip?.mp4";
	ASSERT_TRUE(expandUrlTemplate(NetworkSettings().playbackUrlTemplate, fields, url));
	EXPECT_EQ(url, "rtsp://[::1]:554/playback/2024%2F01%20clip%3F.mp4");

	fields.port = 70000;
	EXPECT_FALSE(expandUrlTemplate("rtsp://{address}:{port}/a", fields, url));
}

TEST(NetworkUrlTest, StreamTypesHaveTheirPathNames)
{
	const char* const names[] = {"main", "extra1", "extra2", "extra3", "snapshot", "talkback"};
	for (int type = 0; type < 6; ++type) {
		EXPECT_STREQ(streamPathName(static_cast<Stream::StreamType>(type)), names[type]);
	}
	EXPECT_EQ(streamPathName(static_cast<Stream::StreamType>(6)), nullptr);
	EXPECT_EQ(streamPathName(static_cast<Stream::StreamType>(-1)), nullptr);
}

struct TemplateCase
{
	std::string urlTemplate;
	bool live;
	bool valid;
};

TEST(NetworkUrlTest, OnlyRtspTemplatesWithKnownPlaceholdersAreUsable)
{
	const std::vector<TemplateCase> cases = {
		{"rtsp://{address}:{port}/live/ch{channel}/{stream}", true, true},
		{"rtsps://{address}/cam/{channel}/{stream}", true, true},
		{"rtsp://{address}:{port}/playback/{file}", false, true},
		{"rtsp://{address}/{file}", true, false},
		{"rtsp://{address}/{channel}", false, false},
		{"rtsp://10.0.0.1/live", true, false},
		{"http://{address}/live", true, false},
		{"file://{address}/live", true, false},
		{"rtsp://{address}/{unknown}", true, false},
		{"rtsp://{address}/}", true, false},
		{"rtsp://{address}/{", true, false},
		{"rtsp://{address}/a b", true, false},
		{"rtsp://{address}/\n", true, false},
		{"rtsp://{address}/" + std::string(600, 'a'), true, false},
	};
	for (const TemplateCase& item : cases) {
		EXPECT_EQ(isValidUrlTemplate(item.urlTemplate, item.live), item.valid) << redactUrl(item.urlTemplate);
	}
}

} // namespace
} // namespace Sources
} // namespace Mirox
