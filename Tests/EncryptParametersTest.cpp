// The encryption parameter object of a live stream: the integer codes, and
// that no key or password reaches the log with a faulty configuration.

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "EncryptParameters.h"
#include "Infra/Log.h"
#include "Support/LogLines.h"

namespace Mirox {
namespace Stream {
namespace Helper {
namespace {

Json::Value parseJson(const std::string& text)
{
	Json::Value value;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
		ADD_FAILURE() << "bad JSON in the test: " << errors << "\n" << text;
	return value;
}

/// A log line of stream source creation with its line number written as N.
std::string withoutLineNumbers(const std::string& text)
{
	return Testing::withoutLineNumbers(text, "Src/CreateStream");
}

struct CodesRow
{
	const char* name;
	const char* encrypt;    ///< JSON text of the "Encrypt" member
	const char* parameters; ///< JSON text of the expected object
	const char* logLine;    ///< the start of our one error line; nullptr: none
};

std::ostream& operator<<(std::ostream& out, const CodesRow& row)
{
	return out << row.name;
}

const char* const kUnknownLevel = "---------Src/CreateStream:";

const CodesRow kCodesRows[] = {
    {"NoMembers", "{}", R"({"Level": 0, "Algorithm": 0})", nullptr},
    {"NullEncrypt", "null", R"({"Level": 0, "Algorithm": 0})", nullptr},
    {"EncryptNotAnObject", R"("IFrame256")", R"({"Level": 0, "Algorithm": 0})",
     "Src/CreateStream:N: Encrypt is not an object!\n"},
    {"EncryptArray", R"([{"Level": "IFrame256"}])", R"({"Level": 0, "Algorithm": 0})",
     "Src/CreateStream:N: Encrypt is not an object!\n"},

    {"LevelIFrame256", R"({"Level": "IFrame256"})", R"({"Level": 1, "Algorithm": 0})", nullptr},
    {"LevelIFrameWhole", R"({"Level": "IFrameWhole"})", R"({"Level": 2, "Algorithm": 0})", nullptr},
    {"LevelOtherCase", R"({"Level": "iframe256"})", R"({"Level": 0, "Algorithm": 0})", kUnknownLevel},
    {"LevelUnknown", R"({"Level": "Everything"})", R"({"Level": 0, "Algorithm": 0})", kUnknownLevel},
    {"LevelNumber", R"({"Level": 1})", R"({"Level": 0, "Algorithm": 0})", kUnknownLevel},
    {"LevelObject", R"({"Level": {"Name": "IFrame256"}})", R"({"Level": 0, "Algorithm": 0})", kUnknownLevel},
    {"LevelNullIsAbsent", R"({"Level": null})", R"({"Level": 0, "Algorithm": 0})", nullptr},

    {"AlgorithmAes", R"({"Algorithm": "AES"})", R"({"Level": 0, "Algorithm": 0})", nullptr},
    {"AlgorithmDes", R"({"Algorithm": "DES"})", R"({"Level": 0, "Algorithm": 1})", nullptr},
    {"Algorithm3Des", R"({"Algorithm": "3DES"})", R"({"Level": 0, "Algorithm": 2})", nullptr},
    {"AlgorithmOtherCase", R"({"Algorithm": "des"})", R"({"Level": 0, "Algorithm": 0})", nullptr},
    {"AlgorithmUnknown", R"({"Algorithm": "Blowfish"})", R"({"Level": 0, "Algorithm": 0})", nullptr},
    {"AlgorithmNumber", R"({"Algorithm": 2})", R"({"Level": 0, "Algorithm": 0})", nullptr},

    {"PskOfSixteen", R"({"PSK": "0123456789abcdef"})",
     R"({"Level": 0, "Algorithm": 0, "KeyPsk": "0123456789abcdef", "KeyPskLen": 16})", nullptr},
    {"PskEmpty", R"({"PSK": ""})", R"({"Level": 0, "Algorithm": 0, "KeyPsk": "", "KeyPskLen": 0})", nullptr},
    {"PskLengthInBytes", "{\"PSK\": \"\xC3\xA9t\xC3\xA9\"}",
     "{\"Level\": 0, \"Algorithm\": 0, \"KeyPsk\": \"\xC3\xA9t\xC3\xA9\", \"KeyPskLen\": 5}", nullptr},
    {"PskNumberKeepsItsType", R"({"PSK": 123456})",
     R"({"Level": 0, "Algorithm": 0, "KeyPsk": 123456, "KeyPskLen": 6})", nullptr},
    {"PskObjectIsCopiedWithoutLength", R"({"PSK": {"Key": "abc"}})",
     R"({"Level": 0, "Algorithm": 0, "KeyPsk": {"Key": "abc"}, "KeyPskLen": 0})",
     "Src/CreateStream:N: PSK is not a text!\n"},

    {"ExchangePsk", R"({"Exchange": "PSK"})", R"({"Level": 0, "Algorithm": 0, "KeyExchangeType": 0})", nullptr},
    {"ExchangePk", R"({"Exchange": "PK"})", R"({"Level": 0, "Algorithm": 0, "KeyExchangeType": 1})", nullptr},
    {"ExchangeDh", R"({"Exchange": "DH"})", R"({"Level": 0, "Algorithm": 0, "KeyExchangeType": 2})", nullptr},
    {"ExchangeMikey", R"({"Exchange": "Mikey"})", R"({"Level": 0, "Algorithm": 0, "KeyExchangeType": 3})",
     nullptr},
    {"ExchangeMikeyOtherCase", R"({"Exchange": "MIKEY"})", R"({"Level": 0, "Algorithm": 0, "KeyExchangeType": 0})",
     nullptr},
    {"ExchangeNumber", R"({"Exchange": 3})", R"({"Level": 0, "Algorithm": 0, "KeyExchangeType": 0})", nullptr},

    {"UnvarnishedTrue", R"({"Unvarnished": true})", R"({"Level": 0, "Algorithm": 0, "Unvarnished": 1})", nullptr},
    {"UnvarnishedFalse", R"({"Unvarnished": false})", R"({"Level": 0, "Algorithm": 0, "Unvarnished": 0})",
     nullptr},
    {"UnvarnishedNumber", R"({"Unvarnished": 2})", R"({"Level": 0, "Algorithm": 0, "Unvarnished": 1})", nullptr},
    {"UnvarnishedText", R"({"Unvarnished": "true"})", R"({"Level": 0, "Algorithm": 0, "Unvarnished": 0})",
     nullptr},

    {"Everything",
     R"({"Level": "IFrame256", "Algorithm": "DES", "PSK": "k", "Exchange": "PK", "Unvarnished": true,
         "Other": "ignored"})",
     R"({"Level": 1, "Algorithm": 1, "KeyPsk": "k", "KeyPskLen": 1, "KeyExchangeType": 1, "Unvarnished": 1})",
     nullptr},
};

class EncryptCodesTest : public ::testing::TestWithParam<CodesRow>
{
};

TEST_P(EncryptCodesTest, BuildsTheCodes)
{
	const CodesRow& row = GetParam();
	Infra::CLogCaptureForTesting capture;
	Json::Value config(Json::objectValue);
	config["Encrypt"] = parseJson(row.encrypt);
	Json::Value parameters(Json::objectValue);

	buildEncryptParameters(config, parameters);

	// Compared as values, so an unsigned or text code would not pass for an integer one.
	EXPECT_EQ(parameters, parseJson(row.parameters)) << parameters.toStyledString();
	std::vector<Infra::LogLine> lines = capture.lines();
	if (!row.logLine) {
		EXPECT_TRUE(lines.empty()) << lines.front().text;
	} else {
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0].level, Infra::logLevelError);
		const std::string text = withoutLineNumbers(lines[0].text);
		if (row.logLine == kUnknownLevel)
			EXPECT_EQ(lines[0].text.rfind(kUnknownLevel, 0), 0u) << lines[0].text;
		else
			EXPECT_EQ(text, row.logLine);
	}
}

INSTANTIATE_TEST_SUITE_P(Rows, EncryptCodesTest, ::testing::ValuesIn(kCodesRows),
                         [](const ::testing::TestParamInfo<CodesRow>& info) { return std::string(info.param.name); });

// Secrets stand in objects, in arrays, in objects within arrays, as values
// of any type, under names in any letter case or within longer names, and
// as the user information of URLs.
const char* const kSecretConfig = R"({
	"VideoChannel": 1,
	"VideoStream": "Main",
	"Encrypt": {"Level": "Bogus", "Algorithm": "AES", "PSK": "top-level-psk-0001"},
	"MainStreamUrl": "rtsp://admin:main-url-password-0007@10.0.0.2/main",
	"DeviceInfo": {
		"Address": "10.0.0.2",
		"UserName": "operator",
		"Password": "device-password-0002",
		"password": "lower-password-0008",
		"VideoInputs": [
			{"MainStreamUrl": "rtsp://10.0.0.2/main", "Password": "input-password-0003",
			 "Auth": {"PSK": "nested-psk-0004", "psk": "lower-psk-0009"}},
			[{"Password": {"Hash": "object-password-0005"}}],
			{"PSK": 60006, "pASSword": "mixed-password-0010", "DevicePassword": "compound-password-0012"},
			["rtsp://admin:extra-url-password-0011@10.0.0.2/extra1"]
		]
	}
})";

TEST(EncryptParametersTest, UnknownLevelLogsTheConfigurationWithSecretsMasked)
{
	Infra::CLogCaptureForTesting capture;
	const Json::Value config = parseJson(kSecretConfig);
	Json::Value parameters(Json::objectValue);

	buildEncryptParameters(config, parameters);

	EXPECT_EQ(parameters["Level"], Json::Value(0));
	// The key itself still reaches the source: only the log is masked.
	EXPECT_EQ(parameters["KeyPsk"], Json::Value("top-level-psk-0001"));
	ASSERT_EQ(capture.lines().size(), 1u);
	const std::string line = capture.lines()[0].text;
	EXPECT_EQ(capture.lines()[0].level, Infra::logLevelError);

	const std::string text = withoutLineNumbers(line);
	const std::string head = "---------Src/CreateStream:N  ";
	const std::string tail = "!\n";
	ASSERT_EQ(text.rfind(head, 0), 0u) << line;
	ASSERT_GE(text.size(), head.size() + tail.size());
	ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << line;
	const Json::Value logged = parseJson(text.substr(head.size(), text.size() - head.size() - tail.size()));
	EXPECT_EQ(logged, maskSecrets(config));
	EXPECT_EQ(logged["Encrypt"]["Level"], Json::Value("Bogus"));
	EXPECT_EQ(logged["DeviceInfo"]["UserName"], Json::Value("operator"));

	EXPECT_EQ(logged["MainStreamUrl"], Json::Value(std::string("rtsp://") + kSecretMask + "@10.0.0.2/main"));

	for (const char* secret : {"top-level-psk", "device-password", "input-password", "nested-psk",
	                           "object-password", "60006", "main-url-password", "lower-password", "lower-psk",
	                           "mixed-password", "extra-url-password", "compound-password", "admin"})
		EXPECT_EQ(capture.all().find(secret), std::string::npos) << secret << " leaked:\n" << capture.all();
	EXPECT_EQ(capture.count(kSecretMask), 1u); // one line, holding all the masks
}

TEST(EncryptParametersTest, MaskReplacesEverySecretValueAndNothingElse)
{
	const Json::Value masked = maskSecrets(parseJson(kSecretConfig));
	const Json::Value mask(kSecretMask);
	EXPECT_EQ(masked["Encrypt"]["PSK"], mask);
	EXPECT_EQ(masked["DeviceInfo"]["Password"], mask);
	const Json::Value& inputs = masked["DeviceInfo"]["VideoInputs"];
	EXPECT_EQ(inputs[0]["Password"], mask);
	EXPECT_EQ(inputs[0]["Auth"]["PSK"], mask);
	EXPECT_EQ(inputs[1][0]["Password"], mask);
	EXPECT_EQ(inputs[2]["PSK"], mask);
	EXPECT_EQ(masked["DeviceInfo"]["password"], mask);
	EXPECT_EQ(inputs[0]["Auth"]["psk"], mask);
	EXPECT_EQ(inputs[2]["pASSword"], mask);
	EXPECT_EQ(inputs[2]["DevicePassword"], mask);
	const std::string maskedUser = std::string("rtsp://") + kSecretMask + "@";
	EXPECT_EQ(masked["MainStreamUrl"], Json::Value(maskedUser + "10.0.0.2/main"));
	EXPECT_EQ(inputs[3][0], Json::Value(maskedUser + "10.0.0.2/extra1"));

	// Everything else is left as it was.
	Json::Value unmasked = parseJson(kSecretConfig);
	unmasked["Encrypt"]["PSK"] = mask;
	unmasked["DeviceInfo"]["Password"] = mask;
	unmasked["DeviceInfo"]["VideoInputs"][0]["Password"] = mask;
	unmasked["DeviceInfo"]["VideoInputs"][0]["Auth"]["PSK"] = mask;
	unmasked["DeviceInfo"]["VideoInputs"][1][0]["Password"] = mask;
	unmasked["DeviceInfo"]["VideoInputs"][2]["PSK"] = mask;
	unmasked["DeviceInfo"]["password"] = mask;
	unmasked["DeviceInfo"]["VideoInputs"][0]["Auth"]["psk"] = mask;
	unmasked["DeviceInfo"]["VideoInputs"][2]["pASSword"] = mask;
	unmasked["DeviceInfo"]["VideoInputs"][2]["DevicePassword"] = mask;
	unmasked["MainStreamUrl"] = maskedUser + "10.0.0.2/main";
	unmasked["DeviceInfo"]["VideoInputs"][3][0] = maskedUser + "10.0.0.2/extra1";
	EXPECT_EQ(masked, unmasked);

	// Scalars and arrays without secret members pass through.
	EXPECT_EQ(maskSecrets(Json::Value("PSK")), Json::Value("PSK"));
	EXPECT_EQ(maskSecrets(parseJson(R"([1, "Password"])")), parseJson(R"([1, "Password"])"));
}

// A text with a URL keeps everything of it but the user information; a
// password with characters it should have had encoded must not let any part
// of itself escape.
TEST(EncryptParametersTest, UserInformationOfUrlsIsMasked)
{
	struct Row
	{
		const char* given;
		const char* logged; ///< with M for the mask
	};
	const Row rows[] = {
	    {"rtsp://admin:secret@10.0.0.2/main", "rtsp://M@10.0.0.2/main"},
	    {"rtsp://admin:secret@10.0.0.2", "rtsp://M@10.0.0.2"},
	    {"rtsp://token@10.0.0.2:554/main", "rtsp://M@10.0.0.2:554/main"},
	    {"RTSP://admin:secret@[fe80::1]:554/x?a=1", "RTSP://M@[fe80::1]:554/x?a=1"},
	    {"rtsp://admin:se@cr/et?#@10.0.0.2/main", "rtsp://M@10.0.0.2/main"},
	    {"rtsp://a:secret1@h1/x, rtsp://b:secret2@h2/y", "rtsp://M@h2/y"},
	    {"main: rtsp://admin:secret@10.0.0.2/main", "main: rtsp://M@10.0.0.2/main"},
	    // Without user information nothing changes.
	    {"rtsp://10.0.0.2/main", "rtsp://10.0.0.2/main"},
	    {"rtsp://@10.0.0.2/main", "rtsp://@10.0.0.2/main"},
	    {"operator@example.com", "operator@example.com"},
	    {"@rtsp://", "@rtsp://"},
	    {"", ""},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.given);
		std::string expected = row.logged;
		const size_t mark = expected.find("://M@");
		if (mark != std::string::npos)
			expected.replace(mark + 3, 1, kSecretMask);
		EXPECT_EQ(maskSecrets(Json::Value(row.given)), Json::Value(expected));
	}
}

TEST(EncryptParametersTest, ParametersThatAreNotAnObjectBecomeOne)
{
	Json::Value config(Json::objectValue);
	config["Encrypt"] = parseJson(R"({"Algorithm": "3DES"})");
	Json::Value parameters(5);
	buildEncryptParameters(config, parameters);
	EXPECT_EQ(parameters, parseJson(R"({"Level": 0, "Algorithm": 2})"));
}

} // namespace
} // namespace Helper
} // namespace Stream
} // namespace Mirox
